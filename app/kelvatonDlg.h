// The player's window: one dialog with the Open/Play/Stop/Rewind buttons, the format fields and the
// position slider, laid out from its dialog-unit template.
#pragma once

#include "player/engine.h"
#include "player/playback.h"
#include "player/playstate.h"

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QLoggingCategory>
#include <QMap>
#include <QString>

#include <memory>

class BinauralRenderer;
class MeterStrip;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

Q_DECLARE_LOGGING_CATEGORY(kelvatonTrace)

// The dialog's private messages, posted as events of these very types.
constexpr int WM_PLAYBACK_DONE = 1088;
constexpr int WM_PLAYBACK_POS = 1089;
constexpr int WM_STARTUP_OPEN = 1090;

class PostedMessage : public QEvent {
  public:
    PostedMessage(int message, quint32 wparam = 0, qint64 lparam = 0)
        : QEvent(static_cast<QEvent::Type>(message)), wParam(wparam), lParam(lparam) {}
    quint32 wParam;
    qint64 lParam;
};

// Control ids of the main dialog's template.
constexpr int idclose = 1;
constexpr int idslider = 1000;
constexpr int idopen = 1001;
constexpr int idplay = 1002;
constexpr int idstop = 1003;
constexpr int idlength = 1004;
constexpr int idnamelabel = 1005;
constexpr int idname = 1006;
constexpr int idformatgroup = 1007;
constexpr int idformatlabel = 1008;
constexpr int idformat = 1009;
constexpr int idchannelslabel = 1010;
constexpr int idchannels = 1011;
constexpr int idratelabel = 1012;
constexpr int idrate = 1013;
constexpr int idpeakslabel = 1014;
constexpr int idpeaks = 1015;
constexpr int iddecode = 1016;
constexpr int idabout = 1017;
constexpr int idrewind = 1018;
constexpr int idlengthlabel = 1019;

// What a template control is made as.
enum class ControlKind {
    none,
    button,
    defaultbutton,
    slider,
    value,
    centredvalue,
    label,
    group,
    checkbox
};

// One control of a dialog template: id, position and size in dialog units, and what it is.
struct TemplateItem {
    int id;
    int x, y, cx, cy;
    ControlKind kind = ControlKind::none;
    const char* text = nullptr;
};

// Converts dialog units to pixels with the metrics of the dialog's font.
int averagecharwidth(const QFont& font);
QRect dialogunits(const QFont& font, int x, int y, int cx, int cy);

class AboutDlg : public QDialog {
  public:
    explicit AboutDlg(QWidget* parent = nullptr);
    static const TemplateItem items[];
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
    long OnPlayDone(quint32 wParam, qint64 lParam);
    // The reading of this playback failed and all it read has been delivered.
    void OnReadFailed(std::uint32_t playback);
    long OnPlaybackPos(quint32 wParam, qint64 lParam);
    void OnAbout();
    void OnSysCommand(unsigned id, long param);
    void OnOK();
    void OnClose();

    QWidget* control(int id) const { return controls.value(id); }
    static const TemplateItem items[];

    QString cmdline;

  protected:
    // The seams through which tests answer the window's questions without a screen.
    virtual void MessageBox(const QString& text, const QString& caption);
    virtual QString GetOpenFileName(const QString& title, const QString& dir,
                                    const QString& filter);
    // The sample buffer of an opened file; nullptr when there is no memory for it.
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

  private:
    void DoDataExchange();
    void takemail();
    void traceunderruns();
    // Back to idle after a Play that could not start, the file where it was.
    void unwindplay();
    QString readfailure() const; // the message for the last read error
    // Stops (when asked, or when it still runs) and closes the stream, each failure shown with
    // the caption given.
    void closestream(const char* caption, bool alwaysstop);
    void enableidle(); // Open, Play and Rewind, as between playbacks
    void rewind();
    void clearfields();
    void settext(int id, const QString& text);
    // The steps of Open.
    QString choosename();
    int openfile(const QString& name, SndProps* props, int* size);
    bool takefile(int sndfd, const SndProps& props, int size);
    void showformat(const QString& name, const SndProps& props);
    void showpeaks(const SndProps& props);
    void opennamed(const QString& name);
    void enabledecode();     // as Open set it, unless Headphones is ticked
    bool engageheadphones(); // false after saying why the HRTF cannot be had

    QMap<int, QWidget*> controls;
    QPushButton* m_rewind = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_open = nullptr;
    QCheckBox* m_decode = nullptr;
    QSlider* m_slider = nullptr;

  public:
    MeterStrip* meters = nullptr;      // below the template's controls
    QCheckBox* m_headphones = nullptr; // beside Decode, after the template in the tab order
    bool ambix_mode = false;           // plain 4/9/16-channel files are ambiX
    bool is_ambix = false;             // the open file is taken as ambiX
    QString hrtf_path;                 // the SOFA file for Headphones
    QString usage_error;               // an unknown option on the command line, shown at start-up

  private:
    QIcon icon;

  public:
    std::int32_t sample_count = 0;
    double length_secs = 0;
    bool is_bformat = false;
    bool rewind_at_end = true;
    QString initial_dir;
    SndProps shown_props{};
    PaStreamParameters stream_params{};
    PaError pa_error = paNoError;
    PaDeviceIndex device = 0;
    PlayerState state;

  private:
    std::unique_ptr<PlayBuffer> playbuffer; // what state.playbuf points to
    // Headphones: the renderer, set up for one layout, rate and HRTF at a time.
    std::unique_ptr<BinauralRenderer> renderer;
    QString rendererkey;
    PlaySession audio; // the current playback's event, stream and reading thread

  public:
    PaStream*& stream = audio.stream;

  private:
    bool pa_ready = false; // the audio library started, so it is owed its end
    WindowMail mail;       // what the audio thread posts to this window
    std::uint32_t tracedempty = 0, traceddry = 0; // underruns traced so far
};
