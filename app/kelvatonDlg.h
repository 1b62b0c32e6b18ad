// The player's window: one dialog with the Open/Play/Stop/Rewind buttons, the format fields and the
// position slider, laid out from its dialog-unit template, and the rows below them. It only wires:
// each handler reads the controls, makes one call into the player and shows what comes back.
#pragma once

#include "app/about.h"
#include "app/dialogtemplate.h"
#include "app/row.h"
#include "session/session.h"

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class ConventionRow;
class DecoderRow;
class FieldMap;
class JobRow;
class MapRow;
class QueueRow;
class MeterRow;
class LoudnessRow;
class VolumeRow;
class MeterStrip;
class QCheckBox;
class QMimeData;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QSlider;
class RotationRow;
class SpeakerRow;
class TransportRow;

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

class KelvatonDlg : public QDialog, public Prompts {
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
    // The desktop's media controls and a second start of the program: to this frame, and a
    // file handed over (what plays stops; it opens and plays).
    void seek(std::int64_t frame);
    void openandplay(const QString& name);
    // Several files: the queue (replace: from its first file that opens, played when play), or
    // added to its end.
    void queuenames(const QStringList& names, bool replace, bool play);
    // The next (previous) file of the queue that opens, played if a file was playing.
    bool playqueued(bool forward);
    void playat(std::size_t at); // the queue's file at, opened and played
    void addtoqueue();           // asks for a file to add to the end of the queue
    long OnPlayDone(quint32 wParam, qint64 lParam);
    long OnPlaybackPos(quint64 wParam, qint64 lParam);
    // The reading of this playback failed and all it read has been heard.
    void OnReadFailed(std::uint32_t playback);
    void OnAbout();
    void OnSysCommand(unsigned id, long param);
    void OnOK();
    void OnClose();
    // "Export...": the open B-format file as Play would deliver it now, written whole.
    void OnExport();
    // The levels of the whole open B-format file, said in the convention line.
    void OnCheckConvention();

    // What the command line and the remembered settings set up before the window shows.
    void setrotation(double yaw, double pitch, double roll);
    bool listenosc(int port, const QString& address);
    bool usepreset(const QString& path);
    void usedevice(const QString& name); // empty: the default
    SpeakerRow* speakerrow() const { return speakers; }
    // Plain files of a whole order's channels taken as ambiX or not, the open one at once.
    void setambix(bool on);
    void setaformat(bool on);
    void reopen();      // the open file read again in the choices now made, at the same place
    void roomchanged(); // near-field compensation or the subwoofers chosen
    LoudnessRow* loudnessrow() const { return loudness; }
    VolumeRow* volumerow() const { return volume; }
    QWidget* timelabel() const;
    ConventionRow* conventionrow() const { return convention; }
    FieldMap* fieldmap() const;

    QWidget* control(int id) const { return controls.value(id); }
    const session::Session& playback() const { return *engine; }
    session::Session& core() { return *sess; }
    session::Choices& choices() { return sess->choices(); }
    JobRow* jobrow() const { return job; }
    session::Status status() const { return engine->status(); }

    QString cmdline;
    QStringList startqueue; // several files named on the command line
    QString initial_dir;
    MeterStrip* meters = nullptr;      // below the template's controls
    QCheckBox* m_headphones = nullptr; // beside Decode, after the template in the tab order
    QCheckBox* m_loop = nullptr;       // above Decode, after Headphones
    bool remember_settings = false;    // the choices kept for the next start (the program's)
    bool decode_on_open = false;       // Decode ticked for every B-format file opened
    double start_secs = -1;            // --start: where the command line's file opens
    session::AudioResult audio;        // how the audio library started

  protected:
    // The seams through which tests answer the window's questions without a screen.
    virtual void MessageBox(const QString& text, const QString& caption);
    // The message box with the reason as its informative text and an optional button of action
    // beside OK: true when that was pressed.
    virtual bool MessageBoxWhy(const QString& text, const QString& caption, const QString& detail,
                               const QString& action);
    virtual QString GetOpenFileName(const QString& title, const QString& dir,
                                    const QString& filter);
    virtual QString GetSaveFileName(const QString& title, const QString& dir,
                                    const QString& filter);
    // The samples of an opened file's ring; nullptr when there is no memory for them.
    virtual float* AllocSamples(std::size_t count);
    // Starts the playback's stream.
    virtual session::AudioResult StartStream();

    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void showmenu(QPoint at);          // the right-click menu, there
    void keepplace();                  // where the open file is, kept for resuming it
    void usehrtf(const QString& sofa); // the head-related set (empty: the default), remembered
    void placerows(); // the rows in their pane under the template, as large as the window allows
    void resizeEvent(QResizeEvent* e) override;
    QScrollArea* rowsview = nullptr;
    int fittedheight = 0; // the height fitrows gave the window last
    int rowsheight = 0;   // the rows', in dialog units
    void reject() override;
    // A soundfile dropped on the window opens as Open would open it; not while playing.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    void message(const QString& text, const QString& caption) override;
    bool explain(const QString& text, const QString& caption, const QString& detail,
                 const QString& action = {}) override;
    void takeconvention(field::Convention taken);
    QString openname(const QString& title, const QString& dir, const QString& filter) override;
    QString savename(const QString& title, const QString& dir, const QString& filter) override;
    void DoDataExchange();
    void showheard(const session::Mail& m);
    void playended(session::Ending ending, const session::StreamErrors& errors);
    void traceunderruns();
    // Each failure of stopping the stream shown with the caption given.
    void showstreamerrors(const session::StreamErrors& errors, const char* caption);
    QString readfailure() const; // the message for the last read error
    void enableidle();           // Open, Play and Rewind, as between playbacks
    void enabledecode();         // as Open set it, unless Headphones is ticked
    void rewind();
    void clearfields();
    void settext(int id, const QString& text);
    void showformat(const QString& name);
    void showfollowed();
    bool opennamed(const QString& name);       // false when it would not open
    void openalone(const QString& name);       // a queue of its own, what plays stopped
    void opened(const QString& name);          // the fields and the rest, for the file now open
    bool accepts(const QMimeData* data) const; // a drop would open a file
    void playingchanged(bool playing);
    void fitrows(); // the rows under the template, and the window's height for them

    QMap<int, QWidget*> controls;
    QPushButton* m_rewind = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_open = nullptr;
    QCheckBox* m_decode = nullptr;
    QSlider* m_slider = nullptr;
    QIcon icon;

    std::unique_ptr<session::Session> sess;
    session::Session* engine = nullptr;     // the session (sess) the handlers call
    std::vector<std::unique_ptr<Row>> rows; // top to bottom
    TransportRow* transport = nullptr;
    RotationRow* rotation = nullptr;
    SpeakerRow* speakers = nullptr;
    DecoderRow* decoder = nullptr;       // what a layout's design achieves
    ConventionRow* convention = nullptr; // levels that disagree with the convention played in
    MapRow* maprow = nullptr;
    QueueRow* queuerow = nullptr;
    LoudnessRow* loudness = nullptr;
    VolumeRow* volume = nullptr;
    JobRow* job = nullptr;
    void heard(const session::Event& e); // what the session says happened
    void playfailed(session::PlayFailure failure);
    void playstarted();
    bool pa_ready = false; // the audio library started, so it is owed its end
    std::uint32_t tracedempty = 0, traceddry = 0; // underruns traced so far
};
