// The player's window: one dialog with the Open/Play/Stop/Rewind buttons, the format fields and the
// position slider, laid out from its dialog-unit template.
#pragma once

#include "player/engine.h"
#include "player/playstate.h"

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QLoggingCategory>
#include <QMap>
#include <QString>

#include <portaudio.h>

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

// One control of a dialog template: id, position and size in dialog units.
struct TemplateItem {
    int id;
    int x, y, cx, cy;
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
    virtual PaError StartStream(PaStream* stream);

    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void reject() override;

  private:
    void DoDataExchange();
    void takemail();
    void closestream(const char* caption);
    void endreader();
    void enableidle(); // Open, Play and Rewind, as between playbacks
    void clearfields();
    void settext(int id, const QString& text);

    QMap<int, QWidget*> controls;
    QPushButton* m_rewind = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_open = nullptr;
    QCheckBox* m_decode = nullptr;
    QLabel* m_samplerate = nullptr;
    QLabel* m_peaks = nullptr;
    QLabel* m_channels = nullptr;
    QLabel* m_streamformat = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_filename = nullptr;
    QLabel* m_length = nullptr;

    QIcon icon;

  public:
    std::int32_t sample_count = 0;
    double length_secs = 0;
    bool is_bformat = false;
    bool rewind_at_end = true;
    QString initial_dir;
    SndProps shown_props{};
    PaStreamParameters stream_params{};
    PaStream* stream = nullptr;
    PaError pa_error = paNoError;
    PaDeviceIndex device = 0;
    PlayerState state;

  private:
    bool pa_ready = false; // Pa_Initialize succeeded, so Pa_Terminate is owed
    WindowMail mail;       // what the audio thread posts to this window
    RefillEvent* refillevent = nullptr;
    ReadThread* read_thread = nullptr;
    std::uint32_t thisplayback = 0;
};
