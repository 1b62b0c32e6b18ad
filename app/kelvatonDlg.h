// The player's window: one dialog with the Open/Play/Stop/Rewind buttons, the format fields and the
// position slider, laid out from its dialog-unit template. It only wires: each handler reads the
// controls, makes one call into the player and shows what comes back.
#pragma once

#include "app/dialogtemplate.h"
#include "player/player.h"

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QLoggingCategory>
#include <QMap>
#include <QString>

#include <memory>

struct AmbdecPreset;
class FieldMap;
class HeadTracker;
class QComboBox;
class MeterStrip;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QMimeData;
class QPushButton;
class QSlider;

Q_DECLARE_LOGGING_CATEGORY(kelvatonTrace)

// The dialog's private messages, posted as events of these very types.
constexpr int WM_PLAYBACK_DONE = 1088;
constexpr int WM_PLAYBACK_POS = 1089;
constexpr int WM_STARTUP_OPEN = 1090;

class PostedMessage : public QEvent {
  public:
    PostedMessage(int message, quint64 wparam = 0, qint64 lparam = 0)
        : QEvent(static_cast<QEvent::Type>(message)), wParam(wparam), lParam(lparam) {}
    quint64 wParam; // a frame of a long file needs more than 32 bits
    qint64 lParam;
};

class AboutDlg : public QDialog {
  public:
    explicit AboutDlg(QWidget* parent = nullptr);
};

class KelvatonDlg : public QDialog {
  public:
    explicit KelvatonDlg(QWidget* parent = nullptr);
    ~KelvatonDlg() override;

    // Runs OnInitDialog and then the dialog's event loop.
    int DoModal();
    bool OnInitDialog();

    void OnOpen();
    long OnStartupOpen(quint32 wParam, qint64 lParam);
    void OnPlay();
    void OnStop();
    void OnRewind();
    void playorstop(); // Ctrl+P and the media keys
    // The scene rotation, degrees, as the Yaw, Pitch and Roll boxes show it.
    void setrotation(double yaw, double pitch, double roll);
    // Takes head orientations over OSC on this UDP port of this address; false after saying why.
    bool listenosc(int port, const QString& address);
    const HeadTracker* headtracker() const { return tracker.get(); }
    const FieldMap* fieldmap() const { return m_map; }
    // Decoding to the loudspeakers of this AmbDec preset (empty: the square); false after saying
    // why it cannot be loaded.
    bool usepreset(const QString& path);
    // The output device by name; empty: the default.
    void usedevice(const QString& name);
    long OnPlayDone(quint32 wParam, qint64 lParam);
    long OnPlaybackPos(quint64 wParam, qint64 lParam);
    // The reading of this playback failed and all it read has been heard.
    void OnReadFailed(std::uint32_t playback);
    void OnAbout();
    void OnSysCommand(unsigned id, long param);
    void OnOK();
    void OnClose();

    QWidget* control(int id) const { return controls.value(id); }
    const PlayerState& state() const { return engine->state(); }
    const player::Player& playback() const { return *engine; }

    QString cmdline;

  protected:
    // The seams through which tests answer the window's questions without a screen.
    virtual void MessageBox(const QString& text, const QString& caption);
    virtual QString GetOpenFileName(const QString& title, const QString& dir,
                                    const QString& filter);
    // The samples of an opened file's ring; nullptr when there is no memory for them.
    virtual float* AllocSamples(std::size_t count);
    // Starts the playback's stream.
    virtual PaError StartStream();

    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void reject() override;
    // A soundfile dropped on the window opens as Open would open it; not while playing.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    void DoDataExchange();
    void takemail();
    void traceunderruns();
    // Each failure of stopping the stream shown with the caption given.
    void showstreamerrors(const player::StreamErrors& errors, const char* caption);
    QString readfailure() const; // the message for the last read error
    void enableidle();           // Open, Play and Rewind, as between playbacks
    void rewind();
    void clearfields();
    void settext(int id, const QString& text);
    // The steps of Open.
    QString choosename();
    int openfile(const QString& name, SndProps* props, std::int64_t* size);
    bool takefile(int sndfd, const SndProps& props, std::int64_t size);
    void showformat(const QString& name, const SndProps& props);
    void showpeaks(const SndProps& props);
    void opennamed(const QString& name);
    bool accepts(const QMimeData* data) const; // a drop would open a file now
    void enabledecode();                       // as Open set it, unless Headphones is ticked
    // The user moved the slider: while idle, the next Play starts where it points.
    void seekto(int slidervalue);
    void seektime(double seconds); // --start
    void showtime(std::int64_t frame);
    int sliderplace(std::int64_t frame) const; // where the slider shows this frame
    // The rotation row below the meters: Yaw, Pitch, Roll, Recentre and the tracker's state.
    void buildrotationrow(int y);
    void turnscene();
    void enablerotation();
    void showtracker();
    void askoscport();
    // The loudspeaker row: the preset chosen and its speakers.
    void buildspeakerrow(int y);
    void listpresets();
    void applypreset(); // for the open file
    void showlayout();
    void fitmap(); // the window's height, with the map or without
    // The renderer for Headphones, none when not ticked or not B-format; false after saying why
    // the HRTF cannot be had.
    bool headphones(BinauralRenderer** renderer);

    QMap<int, QWidget*> controls;
    QPushButton* m_rewind = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_open = nullptr;
    QCheckBox* m_decode = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_time = nullptr; // elapsed and total, below the slider

  public:
    MeterStrip* meters = nullptr;      // below the template's controls
    QCheckBox* m_headphones = nullptr; // beside Decode, after the template in the tab order
    QCheckBox* m_loop = nullptr;       // above Decode, after Headphones
    QDoubleSpinBox* m_yaw = nullptr;
    QDoubleSpinBox* m_pitch = nullptr;
    QDoubleSpinBox* m_roll = nullptr;
    QPushButton* m_recentre = nullptr;
    QLabel* m_tracker = nullptr;
    QString osc_address = "127.0.0.1"; // where a head tracker is listened for
    QComboBox* m_speakers = nullptr;   // Square, the presets used lately, Other preset...
    QLabel* m_layout = nullptr;        // the speakers: channel numbers and directions
    FieldMap* m_map = nullptr;         // where the sound comes from, for B-format
    QString preset_path, preset_dir, device_name;

  public:
    QStringList recent_presets;     // newest first, at most 5
    bool remember_settings = false; // the choices kept for the next start (the program's)
    bool decode_on_open = false;    // Decode ticked for every B-format file opened
    bool ambix_mode = false;        // plain 4/9/16-channel files are ambiX
    bool is_ambix = false;          // the open file is taken as ambiX
    QString hrtf_path;              // the SOFA file for Headphones
    QString usage_error;            // what is wrong with the command line, shown at start-up
    double start_secs = -1;         // --start: where the command line's file opens

  private:
    QIcon icon;

  public:
    std::int64_t sample_count = 0;
    double length_secs = 0;
    bool is_bformat = false;
    bool rewind_at_end = true;
    QString initial_dir;
    SndProps shown_props{};
    PaError pa_error = paNoError;

  private:
    Layout layout = Layout::plain; // how the open file is taken
    std::unique_ptr<player::Player> engine;
    std::unique_ptr<HeadTracker> tracker;
    std::unique_ptr<AmbdecPreset> preset;
    bool pa_ready = false; // the audio library started, so it is owed its end
    std::uint32_t tracedempty = 0, traceddry = 0; // underruns traced so far
};
