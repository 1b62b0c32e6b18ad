#include "app/kelvatonDlg.h"

#include "app/icon.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSocketNotifier>

#include <cmath>
#include <new>

Q_LOGGING_CATEGORY(kelvatonTrace, "kelvaton.trace", QtInfoMsg)

namespace {

const char* const caption = "Kelvaton";
const char* const aboutentry = "&About kelvaton..."; // string 101
constexpr unsigned idm_about = 0x0010;

void trace(const QString& text) { qCDebug(kelvatonTrace).noquote() << text; }

// The reading thread's trace lines.
void tracefromengine(const char* text) {
    if (kelvatonTrace().isDebugEnabled()) trace(QString::fromUtf8(text));
}

QFont dialogfont() { return QFont("MS Sans Serif", 8); }

QLabel* valuefield(QWidget* parent, Qt::Alignment align, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // names are shown as they are, never as markup
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

QLabel* statictext(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QString streamlabel(int channelformat, int channels) {
    if (channelformat != 6) return "PCM";
    switch (channels) {
    case 2: return "B-Format(UHJ)";
    case 3:
    case 4: return "B-format(1st)";
    case 5: return "B-format(2nd, Horiz.)";
    case 6: return "B-format(2nd Horiz., 1st height)";
    case 7: return "B-format(3rd, Horiz.)";
    case 8: return "B-format(3rd Horiz., 1st height)";
    case 9: return "B-format(2nd, 3-D)";
    case 11: return "B-format(3rd Horiz., 2nd height)";
    case 16: return "B-format(3rd, 3-D)";
    default: return "Undefined B-format!";
    }
}

void place(QWidget* w, const QFont& font, const TemplateItem& item) {
    w->setGeometry(dialogunits(font, item.x, item.y, item.cx, item.cy));
    w->setProperty("dlgid", item.id);
}

} // namespace

int averagecharwidth(const QFont& font) {
    // As dialog managers measure it: the alphabet's width over its 52 letters, rounded up.
    QFontMetrics fm(font);
    int total = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return (total + 51) / 52;
}

QRect dialogunits(const QFont& font, int x, int y, int cx, int cy) {
    const int bx = averagecharwidth(font), by = QFontMetrics(font).height();
    auto h = [bx](int v) { return (v * bx + 2) / 4; };
    auto v = [by](int u) { return (u * by + 4) / 8; };
    return QRect(h(x), v(y), h(cx), v(cy));
}

// Dialog template 100.
const TemplateItem AboutDlg::items[] = {
    {-1, 11, 10, 21, 20}, {-2, 40, 10, 119, 8}, {1, 178, 7, 50, 14}};

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About kelvaton");
    setFont(dialogfont());
    setFixedSize(dialogunits(font(), 0, 0, 235, 55).size());
    auto* icon = new QLabel(this);
    icon->setPixmap(kelvatonicon().pixmap(32, 32));
    place(icon, font(), items[0]);
    icon->resize(32, 32);
    place(statictext(this, "Kelvaton Version 0.95"), font(), items[1]);
    auto* ok = new QPushButton("OK", this);
    place(ok, font(), items[2]);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Dialog template 102, in creation (and tab) order.
const TemplateItem KelvatonDlg::items[] = {
    {1, 360, 7, 50, 14},     {1000, 7, 94, 403, 22},  {1001, 7, 8, 50, 14},
    {1002, 58, 8, 50, 14},   {1003, 108, 8, 50, 14},  {1004, 277, 60, 49, 11},
    {1005, 7, 27, 42, 8},    {1006, 53, 27, 357, 11}, {1007, 7, 41, 403, 49},
    {1008, 13, 56, 47, 8},   {1009, 62, 55, 105, 11}, {1010, 172, 56, 31, 8},
    {1011, 208, 55, 14, 11}, {1012, 230, 48, 44, 8},  {1013, 277, 48, 30, 11},
    {1014, 10, 75, 34, 8},   {1015, 46, 75, 362, 10}, {1016, 348, 55, 41, 10},
    {1017, 291, 7, 50, 14},  {1018, 158, 8, 50, 14},  {1019, 230, 62, 43, 9},
};

KelvatonDlg::KelvatonDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(dialogfont());
    setFixedSize(dialogunits(font(), 0, 0, 416, 127).size());

    QWidget* previous = nullptr;
    for (const auto& item : items) {
        QWidget* w = nullptr;
        switch (item.id) {
        case 1: {
            auto* b = new QPushButton("Close", this);
            b->setDefault(true);
            connect(b, &QPushButton::clicked, this, &KelvatonDlg::OnOK);
            w = b;
            break;
        }
        case 1000: {
            auto* s = new QSlider(Qt::Horizontal, this);
            s->setTickPosition(QSlider::TicksAbove);
            s->setAccessibleName("Slider1");
            w = s;
            break;
        }
        case 1001: w = new QPushButton("Open", this); break;
        case 1002: w = new QPushButton("Play", this); break;
        case 1003: w = new QPushButton("Stop", this); break;
        case 1004: w = valuefield(this, Qt::AlignHCenter); break;
        case 1005: w = statictext(this, "Soundfile: "); break;
        case 1006: w = valuefield(this, Qt::AlignLeft); break;
        case 1007: w = new QGroupBox("Format Information", this); break;
        case 1008: w = statictext(this, "Stream format:"); break;
        case 1009: w = valuefield(this, Qt::AlignLeft, "B-format(3rd Horiz., 2nd height)"); break;
        case 1010: w = statictext(this, "Channels:"); break;
        case 1011: w = valuefield(this, Qt::AlignLeft); break;
        case 1012: w = statictext(this, "Sample Rate:"); break;
        case 1013: w = valuefield(this, Qt::AlignLeft); break;
        case 1014: w = statictext(this, "PEAK(dB):"); break;
        case 1015: w = valuefield(this, Qt::AlignLeft); break;
        case 1016: {
            auto* c = new QCheckBox("Decode", this);
            c->setLayoutDirection(Qt::RightToLeft); // text left of the box
            w = c;
            break;
        }
        case 1017: w = new QPushButton("About", this); break;
        case 1018: w = new QPushButton("Rewind", this); break;
        case 1019: w = statictext(this, "Length(secs):"); break;
        }
        place(w, font(), item);
        controls.insert(item.id, w);
        if (w->focusPolicy() != Qt::NoFocus) {
            w->setFocusPolicy(Qt::StrongFocus);
            if (previous) setTabOrder(previous, w);
            previous = w;
        }
    }
    connect(static_cast<QPushButton*>(control(1001)), &QPushButton::clicked, this,
            &KelvatonDlg::OnOpen);
    connect(static_cast<QPushButton*>(control(1002)), &QPushButton::clicked, this,
            &KelvatonDlg::OnPlay);
    connect(static_cast<QPushButton*>(control(1003)), &QPushButton::clicked, this,
            &KelvatonDlg::OnStop);
    connect(static_cast<QPushButton*>(control(1018)), &QPushButton::clicked, this,
            &KelvatonDlg::OnRewind);
    connect(static_cast<QPushButton*>(control(1017)), &QPushButton::clicked, this,
            &KelvatonDlg::OnAbout);
    DoDataExchange();

    icon = kelvatonicon();

    auto* notifier = new QSocketNotifier(mail.descriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &KelvatonDlg::takemail);
    playmail = &mail;
    playtrace = tracefromengine;
}

void KelvatonDlg::DoDataExchange() {
    m_rewind = static_cast<QPushButton*>(control(1018));
    m_play = static_cast<QPushButton*>(control(1002));
    m_open = static_cast<QPushButton*>(control(1001));
    m_decode = static_cast<QCheckBox*>(control(1016));
    m_samplerate = static_cast<QLabel*>(control(1013));
    m_peaks = static_cast<QLabel*>(control(1015));
    m_channels = static_cast<QLabel*>(control(1011));
    m_streamformat = static_cast<QLabel*>(control(1009));
    m_slider = static_cast<QSlider*>(control(1000));
    m_filename = static_cast<QLabel*>(control(1006));
    m_length = static_cast<QLabel*>(control(1004));
}

KelvatonDlg::~KelvatonDlg() {
    OnStop(); // nothing may play once the buffers and the file go
    closestream("Kelvaton::OnStop");
    endreader();
    playmail = nullptr;
    playtrace = nullptr;
    if (state.sndfd >= 0) sndclosefile(state.sndfd);
    if (state.playbuf) {
        delete[] state.playbuf->samples;
        delete state.playbuf;
    }
    sffinish();
    if (pa_ready) Pa_Terminate();
}

int KelvatonDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool KelvatonDlg::OnInitDialog() {
    setWindowIcon(icon);

    pa_error = Pa_Initialize();
    pa_ready = pa_error == paNoError;
    if (!pa_ready) {
        // The window still opens and can show files; only playing needs the audio library.
        m_play->setEnabled(false);
        trace(QString("Play disabled: Pa_Initialize failed: ") + Pa_GetErrorText(pa_error));
    }

    state.playbuf = new (std::nothrow) PlayBuffer;
    if (!state.playbuf) return false;
    sfstartup("kelvaton");
    state.playbuf->samples = nullptr;
    m_slider->setRange(0, 1000);
    m_slider->setTickInterval(100);
    QCoreApplication::postEvent(this, new PostedMessage(WM_STARTUP_OPEN));
    return true;
}

bool KelvatonDlg::event(QEvent* e) {
    const int type = e->type();
    if (type == WM_STARTUP_OPEN || type == WM_PLAYBACK_DONE || type == WM_PLAYBACK_POS) {
        auto* m = static_cast<PostedMessage*>(e);
        if (type == WM_STARTUP_OPEN) OnStartupOpen(m->wParam, m->lParam);
        if (type == WM_PLAYBACK_DONE) OnPlayDone(m->wParam, m->lParam);
        if (type == WM_PLAYBACK_POS) OnPlaybackPos(m->wParam, m->lParam);
        return true;
    }
    return QDialog::event(e);
}

// Turns what the audio thread left in the mailbox into this window's posted messages.
void KelvatonDlg::takemail() {
    bool haspos, hasdone;
    std::uint32_t pos, which;
    mail.take(&haspos, &pos, &hasdone, &which);
    if (haspos) QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, pos));
    // Stamped with its playback, which OnPlayDone compares when it handles it: a Play may come
    // between now and then.
    if (hasdone) QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_DONE, which));
}

long KelvatonDlg::OnStartupOpen(quint32, qint64) {
    OnOpen();
    return 1;
}

void KelvatonDlg::MessageBox(const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    box.exec();
}

QString KelvatonDlg::GetOpenFileName(const QString& title, const QString& dir,
                                     const QString& filter) {
    QFileDialog dialog(this, title, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The description already lists the extensions; the patterns behind it match any case.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

float* KelvatonDlg::AllocSamples(std::size_t count) { return new (std::nothrow) float[count]; }

void KelvatonDlg::settext(int id, const QString& text) {
    static_cast<QLabel*>(control(id))->setText(text);
}

void KelvatonDlg::clearfields() {
    for (int id : {1004, 1006, 1009, 1011, 1013, 1015}) settext(id, {});
    m_decode->setEnabled(false);
    sample_count = 0;
    length_secs = 0;
    is_bformat = false;
}

void KelvatonDlg::OnOpen() {
    if (playing) return;
    if (!state.playbuf) return; // start-up could not create it: nothing to open into

    QString name;
    if (!cmdline.isEmpty()) {
        name = cmdline;
        if (name.startsWith('"'))
            name = name.size() >= 2 ? name.mid(1, name.size() - 2) : QString();
        // The folder of the named file; a name without any folder starts in the current one.
        initial_dir = QFileInfo(name).absolutePath();
        cmdline.clear();
    } else {
        name = GetOpenFileName("Select Soundfile", initial_dir,
                               "WAVE/AIF/AMB files (*.wav,*.aif,*.aiff,*.amb,*.ambi) "
                               "(*.[wW][aA][vV] *.[aA][iI][fF] *.[aA][iI][fF][fF] *.[aA][mM][bB] "
                               "*.[aA][mM][bB][iI])");
        if (name.isEmpty()) return;
        int slash = name.lastIndexOf('/');
        initial_dir = slash > 0 ? name.left(slash) : QString("/");
    }

    const QByteArray encoded = QFile::encodeName(name);
    int sndfd = sndopenfile(encoded.constData(), 1, 0);
    if (sndfd < 0) {
        MessageBox("Cannot open Soundfile " + name, caption);
        trace(QString("\n%1\n").arg(QString::fromLocal8Bit(sferrstr())));
        return;
    }
    SndProps props{};
    if (sndreadheader(sndfd, &props) == 0) {
        MessageBox("Cannot read Soundfile header", caption);
        trace(QString("\n%1\n").arg(QString::fromLocal8Bit(sferrstr())));
        sndclosefile(sndfd);
        return;
    }
    if (props.filetype != 0) {
        MessageBox("Unsupported file format", caption);
        sndclosefile(sndfd);
        return;
    }
    int size = sndgetsize(sndfd);
    if (size <= 0) {
        MessageBox("Cannot read Soundfile size", caption);
        trace(QString("\n%1\n").arg(QString::fromLocal8Bit(sferrstr())));
        sndclosefile(sndfd);
        return;
    }

    if (state.sndfd >= 0) {
        sndclosefile(state.sndfd);
        state.sndfd = -1;
        delete[] state.playbuf->samples;
        state.playbuf->samples = nullptr;
    }
    const std::size_t count = std::size_t(props.channels) * playframes;
    float* samples = AllocSamples(count);
    if (!samples) {
        MessageBox(" No Memory!", caption);
        sndclosefile(sndfd);
        clearfields(); // the fields would describe a file that is no longer open
        return;
    }

    state.sndfd = sndfd;
    sample_count = size;
    state.props = props;
    shown_props = props;
    state.playbuf->samples = samples;
    state.playbuf->refill = 0;
    state.playbuf->framesize = playframes;
    is_bformat = props.channelformat == 6;
    state.playpos = 0;
    state.buffers_played = 0;
    state.buffers_to_play = 0;
    std::fill(samples, samples + count, 0.0f);

    settext(1006, name);
    length_secs =
        double(std::uint32_t(sample_count) / std::uint32_t(props.channels)) / props.samplerate;
    settext(1004, QString::asprintf("%.2lf", length_secs));
    settext(1013, QString::asprintf("%ld", long(props.samplerate)));
    settext(1011, QString::asprintf("%d", props.channels));
    settext(1009, streamlabel(props.channelformat, props.channels));

    if (props.channels == 4) {
        m_decode->setEnabled(true);
        m_decode->setChecked(is_bformat);
    } else {
        m_decode->setEnabled(false);
    }
    state.decode = false;

    std::vector<PeakEntry> peaks(props.channels);
    std::uint32_t timestamp = 0;
    QString peaktext;
    if (sndreadpeaks(state.sndfd, props.channels, peaks.data(), &timestamp) == 1) {
        for (const auto& p : peaks)
            peaktext += p.value == 0.0f
                            ? QString("-inf ")
                            : QString::asprintf("%.2f ", 20.0 * std::log10(double(p.value)));
    }
    settext(1015, peaktext);
}

void KelvatonDlg::OnPlay() {
    if (playing) return;
    // Never a stream or a reading thread without a file to read and a buffer to read into.
    if (state.sndfd < 0 || !state.playbuf || !state.playbuf->samples) {
        MessageBox("Cannot open Audio Device", caption);
        return;
    }
    refillevent = new (std::nothrow) RefillEvent;
    if (!refillevent) {
        trace("OnStop: failed to create Event\n");
        return;
    }
    device = Pa_GetDefaultOutputDevice();
    state.playbuf->refill = 0;
    state.playbuf->framesize = playframes;
    trace(QString::asprintf("\nPlay: starting at frame %d\n", int(state.playpos.load())));
    state.buffers_to_play = 0;
    state.buffers_played = 0;
    if (is_bformat) state.decode = m_decode->isChecked();

    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info) {
        MessageBox("Cannot open Audio Device", caption);
        delete refillevent;
        refillevent = nullptr;
        return;
    }
    stream_params.device = device;
    stream_params.channelCount = state.props.channels;
    stream_params.sampleFormat = paFloat32;
    stream_params.suggestedLatency = info->defaultLowOutputLatency;
    stream_params.hostApiSpecificStreamInfo = nullptr;
    pa_error = Pa_OpenStream(&stream, nullptr, &stream_params, double(state.props.samplerate),
                             playframes, paClipOff, playcallback, &state);
    if (pa_error != paNoError) {
        stream = nullptr;
        MessageBox("Cannot open Audio Device", caption);
        delete refillevent;
        refillevent = nullptr;
        return;
    }
    trace("\nplayer opened");
    pa_error = Pa_SetStreamFinishedCallback(stream, playfinished);
    if (pa_error != paNoError) {
        MessageBox("Cannot set EOS callback", caption);
        Pa_CloseStream(stream);
        stream = nullptr;
        delete refillevent;
        refillevent = nullptr;
        return;
    }
    try {
        read_thread = new ReadThread(&state, refillevent);
    } catch (const std::exception&) {
        trace("\nunable to create read thread");
        Pa_CloseStream(stream);
        stream = nullptr;
        delete refillevent;
        refillevent = nullptr;
        return;
    }

    // The audio still queued in the sound server when the stream ends is lost, so the silent
    // tail must cover the output latency as well as the two buffers of the hand-over.
    const PaStreamInfo* streaminfo = Pa_GetStreamInfo(stream);
    const double latency = streaminfo ? streaminfo->outputLatency : 0.0;
    thisplayback = ++playback;
    waveOutEvent = refillevent;
    playing = 1;
    state.extra_buffers =
        2 + static_cast<std::int32_t>(std::ceil(latency * state.props.samplerate / playframes));

    m_decode->setEnabled(false);
    m_open->setEnabled(false);
    m_play->setEnabled(false);
    m_rewind->setEnabled(false);
    rewind_at_end = true;

    read_thread->release();
    pa_error = StartStream(stream);
    if (pa_error != paNoError) {
        MessageBox("Cannot start Audio Device", caption);
        // No callback ran and no end will be reported: back to idle as a Stop leaves it, the
        // position kept.
        playing = 0;
        rewind_at_end = false;
        Pa_CloseStream(stream);
        stream = nullptr;
        endreader();
        m_decode->setEnabled(state.props.channels == 4);
        enableidle();
    }
}

PaError KelvatonDlg::StartStream(PaStream* s) { return Pa_StartStream(s); }

void KelvatonDlg::closestream(const char* title) {
    if (!stream) return;
    pa_error = Pa_StopStream(stream);
    if (pa_error != paNoError) MessageBox("Cannot Stop Stream", title);
    pa_error = Pa_CloseStream(stream);
    if (pa_error != paNoError) MessageBox("Cannot Close Stream", title);
    stream = nullptr;
}

void KelvatonDlg::endreader() {
    if (!read_thread) return;
    read_thread->end();
    delete read_thread;
    read_thread = nullptr;
    waveOutEvent = nullptr;
    delete refillevent;
    refillevent = nullptr;
}

void KelvatonDlg::enableidle() {
    m_open->setEnabled(true);
    m_play->setEnabled(pa_ready);
    m_rewind->setEnabled(true);
}

void KelvatonDlg::OnStop() {
    if (!playing) return;
    playing = 0;
    rewind_at_end = false;
    closestream("Kelvaton::OnStop");
    trace("\nStream closed");
    endreader();
    // A refill asked for but never begun would leave the block just heard in the buffer (decoded
    // already, for B-format): fetch the next one here, so that Play resumes exactly after it.
    if (state.playbuf && state.playbuf->samples && state.playbuf->refill != 0) playrefill(&state);
    enableidle();
}

long KelvatonDlg::OnPlayDone(quint32 wParam, qint64) {
    if (wParam != thisplayback) return 1; // the end of an earlier playback ends nothing now
    trace("\nPlayback completed\n");
    trace(QString::asprintf("\nbuffers_to_play = %d, buffers_played = %d",
                            int(state.buffers_to_play.load()), int(state.buffers_played.load())));
    playing = 0;
    if (stream && Pa_IsStreamStopped(stream) == 0) {
        pa_error = Pa_StopStream(stream);
        if (pa_error != paNoError) MessageBox("Cannot Stop Stream", "Kelvaton::OnPlayDone");
    }
    if (stream) {
        pa_error = Pa_CloseStream(stream);
        if (pa_error != paNoError) MessageBox("Cannot Close Stream", "Kelvaton::OnPlayDone");
        stream = nullptr;
    }
    endreader();
    // Decoding concerns four-channel files only, as Open set the box.
    m_decode->setEnabled(state.props.channels == 4);
    if (rewind_at_end) {
        trace("\nrewinding file");
        if (sndsetpos(state.sndfd, 0, 0) < 0) trace("\nError rewinding sfile\n");
        state.playpos = 0;
        if (state.playbuf && state.playbuf->samples)
            std::fill(state.playbuf->samples,
                      state.playbuf->samples + std::size_t(state.props.channels) * playframes,
                      0.0f);
        QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, 0));
    }
    enableidle();
    return 1;
}

void KelvatonDlg::OnRewind() {
    if (playing) return;
    if (sndsetpos(state.sndfd, 0, 0) < 0) trace("\nError rewinding sfile\n");
    state.playpos = 0;
    if (state.playbuf && state.playbuf->samples)
        std::fill(state.playbuf->samples,
                  state.playbuf->samples + std::size_t(state.props.channels) * playframes, 0.0f);
    QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, 0));
}

long KelvatonDlg::OnPlaybackPos(quint32 wParam, qint64) {
    double position = 0;
    if (shown_props.samplerate != 0 && length_secs != 0)
        position = double(wParam) / shown_props.samplerate / length_secs * 1000;
    m_slider->setValue(static_cast<int>(std::clamp(position, 0.0, 1000.0)));
    return 1;
}

void KelvatonDlg::OnAbout() {
    AboutDlg about(this);
    about.exec();
}

void KelvatonDlg::OnSysCommand(unsigned id, long) {
    if ((id & 0xFFF0) == idm_about) OnAbout();
}

void KelvatonDlg::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction(aboutentry, this, [this] { OnSysCommand(idm_about, 0); });
    menu.exec(e->globalPos());
}

void KelvatonDlg::OnOK() {
    OnStop();
    Pa_Sleep(500);
    accept();
}

void KelvatonDlg::OnClose() {
    OnStop();
    Pa_Sleep(500);
}

void KelvatonDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    QDialog::closeEvent(e);
}

void KelvatonDlg::reject() {
    OnStop(); // Escape: playback stops before the window and its buffers go
    QDialog::reject();
}
