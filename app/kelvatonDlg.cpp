#include "app/kelvatonDlg.h"

#include "app/accessible.h"
#include "app/contextmenu.h"
#include "app/conventionrow.h"
#include "app/decoderrow.h"
#include "app/exporter.h"
#include "app/fieldmap.h"
#include "app/formattext.h"
#include "app/icon.h"
#include "app/jobrow.h"
#include "app/loudnessrow.h"
#include "app/maprow.h"
#include "app/meterrow.h"
#include "app/meters.h"
#include "app/opener.h"
#include "app/queuerow.h"
#include "app/rotationrow.h"
#include "app/speakerrow.h"
#include "app/transportrow.h"
#include "app/volumerow.h"
#include "field/binaural.h"
#include "session/recent.h"
#include "session/settings.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSocketNotifier>

Q_LOGGING_CATEGORY(kelvatonTrace, "kelvaton.trace", QtInfoMsg)

namespace {

constexpr unsigned idmabout = 0x0010;
constexpr int templateheight = 127; // dialog units, above the rows

void trace(const QString& text) { qCDebug(kelvatonTrace).noquote() << text; }

// The player's trace lines, from whichever thread.
void tracefromplayer(const char* text) {
    if (kelvatonTrace().isDebugEnabled()) trace(QString::fromUtf8(text));
}

// The value fields, named for a screen reader after the label in front of each.
const std::pair<int, int> labelled[] = {{idnamelabel, idname},         {idformatlabel, idformat},
                                        {idchannelslabel, idchannels}, {idratelabel, idrate},
                                        {idpeakslabel, idpeaks},       {idlengthlabel, idlength}};

} // namespace

namespace {

// Return in a field of ours takes what was typed there; it never reaches the dialog, where it
// would press the default button (Close) and end the program.
class KeepReturn : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        if (auto* box = qobject_cast<QAbstractSpinBox*>(watched)) {
            box->interpretText();
            box->selectAll();
        }
        return true;
    }
};

} // namespace

KelvatonDlg::KelvatonDlg(QWidget* parent)
    : QDialog(parent),
      sess(std::make_unique<session::Session>(
          tracefromplayer, session::Seams{[this](std::size_t n) { return AllocSamples(n); },
                                          [this] { return StartStream(); }})),
      engine(sess.get()) {
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(dialogfont());
    installaccessibility();
    controls = buildcontrols(this, maintemplate, maintemplatesize);
    namefields(controls, labelled, int(std::size(labelled)));
    DoDataExchange();
    // Headphones sits by Decode and comes after every template control in the tab order.
    m_headphones = new QCheckBox(menutext("headphones"), this);
    m_headphones->setLayoutDirection(Qt::RightToLeft);
    m_headphones->setGeometry(dialogunits(font(), 330, 66, 59, 9));
    m_headphones->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(control(idrewind), m_headphones);
    m_headphones->stackUnder(control(idpeakslabel)); // reading order: after Length(secs)
    connect(m_headphones, &QCheckBox::toggled, this, [this](bool on) {
        sess->choices().headphones = on;
        if (remember_settings) session::remember("headphones", on ? 1 : 0);
        enabledecode();
    });

    auto add = [this](auto* row) {
        rows.emplace_back(row);
        return row;
    };
    transport = add(new TransportRow(this, m_slider, *engine, *this));
    m_loop = transport->loop();
    setTabOrder(m_headphones, m_loop);
    m_loop->stackUnder(control(idpeakslabel));
    // The rows under the template sit in a pane that scrolls when the screen is too short for
    // them all (150 % scaling on a laptop's 800 pixels); the template stays where it is.
    rowsview = new QScrollArea(this);
    rowsview->setFrameShape(QFrame::NoFrame);
    rowsview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsview->setFocusPolicy(Qt::NoFocus);
    QWidget* pane = new QWidget;
    rowsview->setWidget(pane);
    meters = add(new MeterRow(pane))->strip();
    loudness = add(new LoudnessRow(pane, *sess, [this] { return m_decode->isChecked(); }));
    volume = add(new VolumeRow(pane, *sess, [this](QPoint at) { showmenu(at); }));
    rotation = add(new RotationRow(pane, *engine, *this));
    setTabOrder(m_loop, rotation->first());
    speakers = add(new SpeakerRow(pane, *engine, *this, [this](bool chosen) {
        if (chosen && engine->file().layout != field::Layout::plain) m_decode->setChecked(true);
        enabledecode();
        decoder->refresh();
        fitrows();
    }));
    // Next, Previous and Add..., the queue's list under them when it holds several files.
    queuerow = add(new QueueRow(pane, *sess,
                                {.playat = [this](std::size_t at) { playat(at); },
                                 .step = [this](bool forward) { playqueued(forward); },
                                 .add = [this] { addtoqueue(); }}));
    decoder = add(new DecoderRow(pane, *engine));
    convention = add(new ConventionRow(
        pane, *engine, [this](field::Convention c) { takeconvention(c); },
        [this](bool decode) { return sess->plan(decode); }, [this] { setambix(true); }));
    setTabOrder(rotation->last(), speakers->box());
    job = add(new JobRow(pane, [this] { OnStop(); }));
    maprow = add(new MapRow(pane)); // last: it takes the room a larger window gives
    fitrows();
    setAcceptDrops(true);

    // A tip on every control, beside the template's texts.
    const std::pair<int, const char*> tips[] = {
        {idopen, "Choose a soundfile to open (Ctrl+O); dropping one on the window opens it too"},
        {idplay, "Play from the place shown (Space or Enter while Play has the focus, Ctrl+P)"},
        {idstop, "Stop, keeping the place heard (Ctrl+P)"},
        {idrewind, "Back to the start (Home while stopped)"},
        {idabout, "About Kelvaton"},
        {idclose, "Close the window (Escape)"},
        {iddecode, "Decode B-format to the loudspeakers chosen below (the square, a preset or a "
                   "designed layout)"}};
    for (auto [id, tip] : tips) control(id)->setToolTip(tip);
    m_headphones->setToolTip("Render B-format for headphones, from a measured head-related set; "
                             "remembered for the next start");
    m_loop->setToolTip("Play on from the start at the end, with no gap");
    // A player's keys, none of which a focused button or the slider would take; Home reaches
    // keyPressEvent only when the focused control leaves it.
    for (QKeySequence key : {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_MediaPlay),
                             QKeySequence(Qt::Key_MediaTogglePlayPause)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &KelvatonDlg::playorstop);
    connect(new QShortcut(QKeySequence(Qt::Key_MediaNext), this), &QShortcut::activated, this,
            [this] { playqueued(true); });
    connect(new QShortcut(QKeySequence(Qt::Key_MediaPrevious), this), &QShortcut::activated, this,
            [this] { playqueued(false); });
    for (QKeySequence key : {QKeySequence(Qt::Key_MediaStop), QKeySequence(Qt::Key_MediaPause)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &KelvatonDlg::OnStop);
    // Ctrl+O opens another file whatever is going on: what plays stops first.
    connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this, [this] {
        OnStop();
        OnOpen();
    });
    auto* keepreturn = new KeepReturn(this);
    for (QWidget* field : findChildren<QAbstractSpinBox*>()) field->installEventFilter(keepreturn);
    for (QWidget* field : findChildren<QComboBox*>()) field->installEventFilter(keepreturn);
    const std::pair<int, void (KelvatonDlg::*)()> clicks[] = {
        {idclose, &KelvatonDlg::OnOK},      {idopen, &KelvatonDlg::OnOpen},
        {idplay, &KelvatonDlg::OnPlay},     {idstop, &KelvatonDlg::OnStop},
        {idrewind, &KelvatonDlg::OnRewind}, {idabout, &KelvatonDlg::OnAbout}};
    for (auto [id, handler] : clicks)
        connect(static_cast<QPushButton*>(control(id)), &QPushButton::clicked, this, handler);

    icon = kelvatonicon();
    auto* notifier = new QSocketNotifier(engine->maildescriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        sess->collectmail();
        traceunderruns();
    });
    sess->deferends(true); // the end comes as the posted done message, as Stop's does
    // The session's jobs: their progress and their ends, heard on this thread.
    auto* jobs = new QSocketNotifier(sess->descriptor(), QSocketNotifier::Read, this);
    connect(jobs, &QSocketNotifier::activated, this, [this] { sess->collectjobs(); });
    sess->subscribe([this](const session::Event& e) { heard(e); });
}

void KelvatonDlg::heard(const session::Event& e) {
    switch (e.kind) {
    case session::EventKind::jobprogress:
        if (e.job.label.empty()) break; // a quiet look at the file
        loudness->progress(e.job);
        if (!loudness->measuring() && job->progress(e.job)) fitrows();
        break;
    case session::EventKind::jobended:
        if (e.end.label.empty()) { // a quiet look at the file, which may have offered something
            fitrows();
            break;
        }
        if (job->ended()) fitrows();
        // A Play that waited for its scan and was cancelled: back to idle as after Stop.
        if (e.end.cancelled && !engine->playing()) {
            playingchanged(false);
            enableidle();
            enabledecode();
        }
        break;
    case session::EventKind::position: showheard(e.mail); break;
    case session::EventKind::handedon: showfollowed(); break;
    case session::EventKind::queuechanged:
    case session::EventKind::opened:
    case session::EventKind::loopchanged:
        if (queuerow && queuerow->refresh()) fitrows();
        break;
    case session::EventKind::readfailed: OnReadFailed(e.mail.failed); break;
    // Stamped with its playback, which OnPlayDone compares when it handles it: a Play may come
    // between now and then.
    case session::EventKind::done:
        QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_DONE, e.playback));
        break;
    case session::EventKind::ended: playended(e.ending, e.errors); break;
    case session::EventKind::playstarted: playstarted(); break;
    case session::EventKind::playfailed:
        if (!e.end.ok && e.end.cancelled) break;
        playfailed(e.failure);
        break;
    default: break;
    }
}

KelvatonDlg::~KelvatonDlg() {
    OnStop(); // nothing may play once the buffers and the file go
    keepplace();
    rows.clear(); // they hold the player
    sess.reset(); // its jobs, stream and file go before the libraries end
    sffinish();
    if (pa_ready) session::audioterminate();
}

void KelvatonDlg::fitrows() {
    rowsheight = 0;
    for (const auto& row : rows) rowsheight += row->height();
    const QSize whole = dialogunits(font(), 0, 0, 416, templateheight + rowsheight + 4).size();
    // As tall as the rows need, as the screen allows (they scroll below that); a window the user
    // made shorter stays so while rows come and go. With the map shown the window may be made
    // larger than its rows, and the map grows with it; without it, never.
    const int top = dialogunits(font(), 0, templateheight, 1, 1).top();
    const int least = std::min(whole.height(), top + dialogunits(font(), 0, 0, 1, 60).height());
    int room = whole.height();
    if (const QScreen* s = screen()) room = s->availableGeometry().height() - 48;
    const bool growable = maprow->height() > 0;
    const bool wasfitted =
        fittedheight == 0 || height() == fittedheight || (!growable && height() > fittedheight);
    fittedheight = std::max(least, std::min(whole.height(), room));
    setMinimumSize(whole.width(), least);
    setMaximumSize(growable ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : whole);
    if (wasfitted || (!growable && height() > whole.height()))
        resize(growable ? std::max(width(), whole.width()) : whole.width(), fittedheight);
    placerows();
}

QWidget* KelvatonDlg::timelabel() const { return transport->timelabel(); }

void KelvatonDlg::placerows() {
    const int top = dialogunits(font(), 0, templateheight, 1, 1).top();
    const QSize natural = dialogunits(font(), 0, 0, 416, rowsheight + 4).size();
    const QSize view(width(), std::max(0, height() - top));
    // The room a larger window has beyond what the rows need goes to the map, the last row.
    const QSize extra = maprow->height() > 0 ? QSize(std::max(0, view.width() - natural.width()),
                                                     std::max(0, view.height() - natural.height()))
                                             : QSize();
    maprow->grow(extra);
    int y = 0;
    for (const auto& row : rows) {
        row->place(y);
        y += row->height();
    }
    rowsview->widget()->setFixedSize(natural + extra);
    rowsview->setGeometry(0, top, view.width(), view.height());
}

void KelvatonDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    placerows();
}

void KelvatonDlg::DoDataExchange() {
    m_rewind = static_cast<QPushButton*>(control(idrewind));
    m_play = static_cast<QPushButton*>(control(idplay));
    m_open = static_cast<QPushButton*>(control(idopen));
    m_decode = static_cast<QCheckBox*>(control(iddecode));
    m_slider = static_cast<QSlider*>(control(idslider));
}

int KelvatonDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool KelvatonDlg::OnInitDialog() {
    setWindowIcon(icon);
    audio = session::audioinit(!kelvatonTrace().isDebugEnabled());
    pa_ready = audio.ok;
    if (!pa_ready) {
        // The window still opens and can show files; only playing needs the audio library.
        m_play->setEnabled(false);
        trace(QString("Play disabled: Pa_Initialize failed: ") + QString::fromStdString(audio.why));
    }
    sfstartup("kelvaton");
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

// The place heard, with the levels, to the slider and the rows (the session publishes it only
// while playing: a report taken after Stop is from before it).
void KelvatonDlg::showheard(const session::Mail& m) {
    meters->setlevels(m.levels);
    loudness->heard(m);
    if (convention->heard()) fitrows();
    fieldmap()->setcovariance(m.covariance);
    OnPlaybackPos(m.pos, 0);
}

// The audio thread only counts the periods it had nothing for; the trace says so from here.
void KelvatonDlg::traceunderruns() {
    const session::Status s = engine->status();
    if (s.ringempty != tracedempty)
        trace(QString::asprintf("\nunderrun: nothing read ahead for %u periods", s.ringempty));
    if (s.underflows != traceddry)
        trace(QString::asprintf("\nunderrun: the device ran dry %u times", s.underflows));
    tracedempty = s.ringempty;
    traceddry = s.underflows;
}

long KelvatonDlg::OnStartupOpen(quint32, qint64) {
    if (!startqueue.isEmpty()) {
        // Several files named: the first that opens is open, the rest queued after it.
        const QStringList names = startqueue;
        startqueue.clear();
        queuenames(names, true, false);
        if (!status().fileopen && sess->queue().size() > 0)
            explain(QString::fromLocal8Bit(
                        session::openfailuretext(session::OpenFailure::unopenable, "").c_str()) +
                        names.first(),
                    caption,
                    QString::fromLocal8Bit(sess->queue().entries().front().problem.c_str()));
        if (start_secs >= 0 && status().fileopen) transport->seektime(start_secs);
        return 1;
    }
    const bool named = !cmdline.isEmpty();
    OnOpen();
    if (named && start_secs >= 0 && status().fileopen) transport->seektime(start_secs);
    return 1;
}

void KelvatonDlg::OnOpen() {
    if (engine->playing()) return;
    if (sess->waiting()) sess->stop(); // Open cancels the scan a Play waits for
    const QString name = choosename(&cmdline, &initial_dir, *this);
    if (name.isEmpty()) return;
    sess->queuefiles({bytesfromname(name).toStdString()}, true); // a queue of its own
    opennamed(name);
}

void KelvatonDlg::usehrtf(const QString& sofa) {
    // Taken at the next Play with Headphones; a set that cannot be read is said then.
    choices().hrtf = bytesfromname(sofa).toStdString();
    if (!remember_settings) return;
    if (sofa.isEmpty())
        session::forget("hrtf");
    else
        session::remember("hrtf", choices().hrtf);
}

void KelvatonDlg::keepplace() {
    if (!choices().resume || !remember_settings || !status().fileopen) return;
    const session::FileFacts& f = engine->file();
    if (f.props.samplerate > 0)
        session::rememberplace(engine->filename(), double(status().position) / f.props.samplerate);
}

bool KelvatonDlg::opennamed(const QString& name) {
    // The soundfile library's table of open files is the window's to change: a measurement
    // reading on its own thread ends first.
    loudness->cancel();
    sess->cancel(); // a job reading the open file ends before another opens
    keepplace();
    if (openfile(*sess, name, *this)) {
        opened(name);
        return true;
    }
    if (!status().fileopen) clearfields(); // the fields would describe a file no longer open
    return false;
}

void KelvatonDlg::openalone(const QString& name) {
    OnStop();                     // what plays (or waits for its scan) stops
    initial_dir = folderof(name); // as a name chosen in the file dialog
    sess->queuefiles({bytesfromname(name).toStdString()}, true);
    opennamed(name);
}

bool KelvatonDlg::playqueued(bool forward) {
    // With no file to go to, what plays goes on.
    const session::Queue& q = sess->queue();
    if (!(forward ? q.next(choices().loop) : q.previous(choices().loop))) return false;
    const bool playing = engine->playing() || sess->waiting();
    OnStop();
    loudness->cancel();
    keepplace();
    // Files that will not open are marked in the queue and passed over, without a message each.
    if (!(forward ? sess->opennext() : sess->openprevious())) return false;
    opened(namefrombytes(QByteArray::fromStdString(engine->filename())));
    if (playing && m_play->isEnabled()) OnPlay();
    return true;
}

void KelvatonDlg::playat(std::size_t at) {
    OnStop();
    loudness->cancel();
    keepplace();
    if (sess->openqueued(at) != session::OpenFailure::none) {
        const session::Queue::Entry& e = sess->queue().entries()[at];
        explain(QString::fromLocal8Bit(
                    session::openfailuretext(session::OpenFailure::unopenable, e.name).c_str()),
                caption, QString::fromLocal8Bit(e.problem.c_str()));
        return;
    }
    opened(namefrombytes(QByteArray::fromStdString(engine->filename())));
    if (m_play->isEnabled()) OnPlay();
}

void KelvatonDlg::addtoqueue() {
    const QString name = GetOpenFileName("Add to the queue", initial_dir, soundfilefilter);
    if (name.isEmpty()) return;
    initial_dir = folderof(name);
    // Nothing open yet: the file added is the one opened.
    queuenames({name}, !status().fileopen, false);
}

void KelvatonDlg::queuenames(const QStringList& names, bool replace, bool play) {
    std::vector<std::string> files;
    for (const QString& n : names) files.push_back(bytesfromname(n).toStdString());
    sess->queuefiles(files, replace);
    if (!replace) return;
    OnStop();
    if (playqueued(true) && play && m_play->isEnabled() && !engine->playing()) OnPlay();
}

void KelvatonDlg::opened(const QString& name) {
    showformat(name);
    if (remember_settings) session::addrecent(engine->filename());
    // Where it was left, when the user asked for that (and not at its very end).
    if (choices().resume && remember_settings) {
        const double at = session::rememberedplace(engine->filename());
        if (at > 0 && at < engine->file().seconds - 1) {
            sess->seekseconds(at);
            OnPlaybackPos(status().position, 0);
        }
    }
    // Space and Enter then play; Escape still closes.
    if (m_play->isEnabled()) m_play->setFocus();
}

void KelvatonDlg::showformat(const QString& name) {
    const session::FileFacts& f = engine->file();
    settext(idname, name);
    settext(idlength, lengthtext(f.seconds));
    settext(idrate, QString::asprintf("%ld", long(f.props.samplerate)));
    settext(idchannels, QString::asprintf("%d", f.props.channels));
    // Where the format came from when the file's ADM metadata or the user's choice said it.
    // An A-format file says how its capsules are made into the field; one asked to be and not
    // taken says why beside its own format.
    settext(
        idformat,
        f.aformat
            ? QString("A-format (%1)").arg(QString::fromStdString(f.aformat->what))
            : streamlabel(f.props.channelformat, f.props.channels, f.layout) +
                  (!f.container.empty() ? ", " + QString::fromStdString(f.container) +
                                              (f.headlocked ? ", head-locked stereo" : "")
                   : f.adm.empty() ? QString()
                                   : QString(", ADM")) +
                  (f.taken ? QString(", read as ") + field::conventionname(*f.taken) : QString()) +
                  (f.aformatproblem.empty() ? QString()
                                            : QString(" (not A-format: %1)")
                                                  .arg(QString::fromStdString(f.aformatproblem))));
    for (const auto& row : rows) row->fileopened(f);
    fitrows();
    if (f.props.channels == 4 || engine->speakerfeeds() > 0)
        m_decode->setChecked(f.layout != field::Layout::plain || decode_on_open); // else as it was
    enabledecode();
    settext(idpeaks, f.haspeaks ? peakstext(f.peaks) : QString());
}

// The next file of the queue followed with no gap: of the same format, so only its name, length
// and peaks are new; the slider and time follow it from its first frame heard.
void KelvatonDlg::showfollowed() {
    const session::FileFacts& f = engine->file();
    settext(idname, namefrombytes(QByteArray::fromStdString(engine->filename())));
    settext(idlength, lengthtext(f.seconds));
    settext(idpeaks, f.haspeaks ? peakstext(f.peaks) : QString());
    if (remember_settings) session::addrecent(engine->filename());
}

void KelvatonDlg::clearfields() {
    for (int id : {idlength, idname, idformat, idchannels, idrate, idpeaks}) settext(id, {});
    m_decode->setEnabled(false);
    for (const auto& row : rows) row->fileclosed();
    fitrows();
}

void KelvatonDlg::enabledecode() {
    m_decode->setEnabled(engine->decodable() && !m_headphones->isChecked());
}

void KelvatonDlg::OnPlay() {
    if (engine->playing() || sess->waiting()) return;
    playingchanged(true);
    // Disabled before the stream starts: its first messages may come at once.
    for (QWidget* w : {static_cast<QWidget*>(m_decode), static_cast<QWidget*>(m_headphones),
                       static_cast<QWidget*>(m_open), static_cast<QWidget*>(m_play),
                       static_cast<QWidget*>(m_rewind)})
        w->setEnabled(false);
    // Loading a head-related set takes a moment (0.4 s for the default): the cursor says so. A
    // normalised Play's scan runs as a job with its progress line, the window answering.
    const bool slow = m_headphones->isChecked();
    if (slow) QApplication::setOverrideCursor(Qt::WaitCursor);
    session::PlayFailure failure = session::PlayFailure::none;
    const session::PlayStart start = sess->play(m_decode->isChecked(), &failure);
    if (slow) QApplication::restoreOverrideCursor();
    if (start == session::PlayStart::measuring) {
        if (job->progress(sess->progress())) fitrows();
        return;
    }
    if (start == session::PlayStart::playing)
        playstarted();
    else
        playfailed(failure);
}

void KelvatonDlg::playstarted() { loudness->normalised(sess->normalization()); }

void KelvatonDlg::playfailed(session::PlayFailure failure) {
    if (failure == session::PlayFailure::none) {
        playstarted();
        return;
    }
    playingchanged(false);
    enableidle();
    enabledecode();
    // What the failure says (the player traces its own lines too), why, and the way out: a
    // B-format file the device cannot take plays on headphones at a click.
    const bool headphonescan = failure == session::PlayFailure::noopen && status().fileopen &&
                               engine->file().order > 0 && !m_headphones->isChecked();
    if (explain(QString::fromLocal8Bit(sess->playfailuretext(failure).c_str()), caption,
                QString::fromLocal8Bit(sess->playfailurewhy(failure).c_str()),
                headphonescan ? "Play on Headphones" : QString())) {
        m_headphones->setChecked(true);
        OnPlay();
    }
}

QString KelvatonDlg::readfailure() const {
    return "Cannot read the soundfile: " + QString::fromLocal8Bit(engine->readerror());
}

void KelvatonDlg::showstreamerrors(const session::StreamErrors& errors, const char* title) {
    if (!errors.lost.empty()) MessageBox(QString::fromStdString(errors.lost), title);
    if (!errors.stop.ok) MessageBox("Cannot Stop Stream", title);
    if (!errors.close.ok) MessageBox("Cannot Close Stream", title);
}

void KelvatonDlg::enableidle() {
    m_headphones->setEnabled(true);
    m_open->setEnabled(true);
    m_play->setEnabled(pa_ready);
    m_rewind->setEnabled(true);
}

void KelvatonDlg::playingchanged(bool playing) {
    for (const auto& row : rows) row->playingchanged(playing);
}

void KelvatonDlg::OnStop() {
    if (sess->waiting()) {
        sess->stop(); // the scan a Play waits for: nothing plays
        return;
    }
    if (!engine->playing()) return;
    showstreamerrors(engine->stop(), "Kelvaton::OnStop");
    keepplace();
    playingchanged(false);
    OnPlaybackPos(status().position, 0); // the place kept
    enableidle();
}

void KelvatonDlg::OnReadFailed(std::uint32_t which) {
    if (which != status().playback || !engine->playing()) return;
    // Everything read before the error has been heard: stop there, keeping the place, so that
    // Play tries again from it.
    OnStop();
    MessageBox(readfailure(), caption);
}

long KelvatonDlg::OnPlayDone(quint32 wParam, qint64) {
    sess->playdone(wParam); // an earlier playback's end ends nothing now
    return 1;
}

void KelvatonDlg::playended(session::Ending ending, const session::StreamErrors& errors) {
    showstreamerrors(errors, "Kelvaton::OnPlayDone");
    playingchanged(false);
    keepplace();
    enabledecode();
    if (ending == session::Ending::moved)
        OnPlaybackPos(status().position, 0); // the place the user went to
    else if (ending == session::Ending::rewound)
        QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, 0));
    enableidle();
    // Played to its end: the next file of several plays (the device opened again for it).
    if (ending == session::Ending::rewound && sess->queue().size() > 1 &&
        sess->queue().next(choices().loop) && m_play->isEnabled()) {
        if (sess->opennext()) {
            opened(namefrombytes(QByteArray::fromStdString(engine->filename())));
            if (m_play->isEnabled()) OnPlay();
        }
    }
}

void KelvatonDlg::rewind() {
    engine->rewind();
    QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, 0));
}

void KelvatonDlg::OnRewind() {
    if (engine->playing()) return;
    rewind();
}

long KelvatonDlg::OnPlaybackPos(quint64 wParam, qint64) {
    transport->show(std::int64_t(wParam));
    return 1;
}

void KelvatonDlg::playorstop() {
    if (engine->playing() || sess->waiting())
        OnStop();
    else if (m_play->isEnabled())
        OnPlay();
}

void KelvatonDlg::seek(std::int64_t frame) {
    if (!status().fileopen) return;
    sess->seek(frame);
    OnPlaybackPos(quint64(status().position), 0);
}

void KelvatonDlg::openandplay(const QString& name) {
    openalone(name);
    if (status().fileopen && engine->filename() == bytesfromname(name).toStdString() &&
        m_play->isEnabled())
        OnPlay();
}

void KelvatonDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Home && e->modifiers() == Qt::NoModifier && m_rewind->isEnabled()) {
        OnRewind();
        return;
    }
    QDialog::keyPressEvent(e);
}

void KelvatonDlg::setrotation(double yaw, double pitch, double roll) {
    rotation->setrotation(yaw, pitch, roll);
}

bool KelvatonDlg::listenosc(int port, const QString& address) {
    return rotation->listenosc(port, address);
}

bool KelvatonDlg::usepreset(const QString& path) {
    speakers->remember = remember_settings;
    return speakers->usepreset(path);
}

void KelvatonDlg::usedevice(const QString& name) {
    engine->setdevice(name.toStdString());
    if (remember_settings) session::remember("device", name.toStdString());
}

FieldMap* KelvatonDlg::fieldmap() const { return maprow->map(); }

void KelvatonDlg::OnAbout() {
    AboutDlg about(this);
    about.exec();
}

void KelvatonDlg::OnSysCommand(unsigned id, long) {
    if ((id & 0xFFF0) == idmabout) OnAbout();
}

void KelvatonDlg::contextMenuEvent(QContextMenuEvent* e) { showmenu(e->globalPos()); }

void KelvatonDlg::showmenu(QPoint at) {
    const MenuActions actions{
        .about = [this] { OnSysCommand(idmabout, 0); },
        .setambix = [this](bool on) { setambix(on); },
        .setaformat = [this](bool on) { setaformat(on); },
        .usedevice = [this](const QString& name) { usedevice(name); },
        .askoscport = [this] { rotation->askoscport(); },
        .chooseeq = [this] { chooseheadphoneeq(*this, &choices().headphoneeq, remember_settings); },
        .cleareq = [this] { clearheadphoneeq(&choices().headphoneeq, remember_settings); },
        .setnormalize = [this](bool on) { choices().normalize.on = on; },
        .exportfile = [this] { OnExport(); },
        .checkconvention = [this] { OnCheckConvention(); },
        .savedesign =
            [this] {
                if (const field::DecoderDesign* design = engine->design())
                    exportdecoder(*this, design->preset);
            },
        .openrecent = [this](const QString& name) { openalone(name); },
        .setresume =
            [this](bool on) {
                choices().resume = on;
                if (remember_settings) session::remember("resume", on ? 1 : 0);
            },
        .usehrtf = [this](const QString& sofa) { usehrtf(sofa); },
        .choosehrtf =
            [this] {
                const QString sofa =
                    GetOpenFileName("Select a head-related set", "/usr/share/libmysofa",
                                    "SOFA files (*.sofa);;All files (*)");
                if (!sofa.isEmpty()) usehrtf(sofa);
            },
        .setdesign =
            [this](const QString& method) {
                choices().design = method.toStdString();
                speakers->redesign(method);
            },
        .setnfc =
            [this](bool on) {
                choices().nfc = on;
                if (remember_settings) session::remember("nfc", on ? 1 : 0);
                roomchanged();
            },
        .setsubwoofers =
            [this](bool on) {
                choices().subcrossover = on ? 80.0 : 0.0;
                if (remember_settings) {
                    if (on)
                        session::remember("subcrossover", 80.0);
                    else
                        session::forget("subcrossover");
                }
                roomchanged();
            },
        .setjack =
            [this](bool on) {
                choices().jack = on;
                if (remember_settings) session::remember("jack", on ? 1 : 0);
            }};
    const session::Choices& c = choices();
    showcontextmenu(this, at, *engine, c.ambix, pa_ready,
                    namefrombytes(QByteArray::fromStdString(c.headphoneeq)),
                    c.normalize.on ? &c.normalize.lufs : nullptr, c.normalize.lufs, actions);
}

// The file read again in the convention its levels say, at the same place, playing on if it was.
void KelvatonDlg::takeconvention(field::Convention taken) {
    const bool was = engine->playing();
    OnStop();
    loudness->cancel(); // its thread reads the file that opens again
    sess->cancel();
    const QString name = namefrombytes(QByteArray::fromStdString(engine->filename()));
    if (openfile(*sess, name, *this, &taken))
        showformat(name);
    else if (!status().fileopen)
        clearfields();
    if (was && status().fileopen) OnPlay();
}

void KelvatonDlg::setambix(bool on) {
    choices().ambix = on;
    if (remember_settings) session::remember("ambix", on ? 1 : 0);
    // The open file is read again at once in the new way, from the same place, when the choice
    // changes what it is: a plain file of a whole order's channels.
    const session::FileFacts& f = engine->file();
    if (!status().fileopen || f.layout == field::Layout::fuma || !f.adm.empty() || f.taken ||
        field::ambixorder(f.props.channels) == 0 || (f.layout == field::Layout::ambix) == on)
        return;
    reopen();
}

void KelvatonDlg::setaformat(bool on) {
    std::string value;
    if (on) {
        value = askaformat(this, *this, choices().aformat);
        if (value.empty()) return;
    }
    choices().aformat = value;
    if (remember_settings) {
        if (on)
            session::remember("aformat", value);
        else
            session::forget("aformat");
    }
    // A plain four-channel file open is read again at once as asked.
    const session::FileFacts& f = engine->file();
    if (!status().fileopen || f.props.channels != 4 || f.props.channelformat == sndchanbformat ||
        !f.adm.empty() || f.taken)
        return;
    reopen();
}

void KelvatonDlg::roomchanged() {
    sess->roomchanged();
    speakers->showlayout();
    enabledecode();
}

void KelvatonDlg::reopen() {
    const bool was = engine->playing();
    OnStop();
    const std::int64_t place = status().position;
    opennamed(namefrombytes(QByteArray::fromStdString(engine->filename())));
    if (!status().fileopen) return;
    sess->seek(place);
    OnPlaybackPos(status().position, 0);
    if (was) OnPlay();
}

void KelvatonDlg::OnCheckConvention() {
    if (!status().fileopen || engine->playing() || sess->waiting()) return;
    loudness->cancel(); // one job at a time
    convention->checkwhole(*this);
    fitrows();
}

void KelvatonDlg::OnExport() {
    if (!status().fileopen || engine->playing() || sess->waiting() ||
        engine->file().layout == field::Layout::plain)
        return;
    loudness->cancel(); // one job at a time
    exportfile(this, *this, engine->filename(), sess->plan(m_decode->isChecked()));
}

void KelvatonDlg::OnOK() {
    OnStop();
    session::audiosleep(500);
    accept();
}

void KelvatonDlg::OnClose() {
    OnStop();
    session::audiosleep(500);
}

void KelvatonDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    QDialog::closeEvent(e);
}

void KelvatonDlg::reject() {
    OnStop(); // Escape: playback stops before the window and its buffers go
    QDialog::reject();
}

// Refused while playing, as Open is: the cursor says so.
bool KelvatonDlg::accepts(const QMimeData* data) const { return !droppedfile(data).isEmpty(); }

void KelvatonDlg::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void KelvatonDlg::dragMoveEvent(QDragMoveEvent* e) {
    if (accepts(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void KelvatonDlg::dropEvent(QDropEvent* e) {
    if (!accepts(e->mimeData())) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    // What plays stops, and the dropped file opens; several (or a folder's) are the queue.
    const QStringList names = droppedfiles(e->mimeData());
    if (names.size() == 1) {
        openalone(names.first());
    } else if (!names.isEmpty()) {
        initial_dir = folderof(names.first()); // as a name chosen in the file dialog
        queuenames(names, true, false);
    }
}

QString KelvatonDlg::GetSaveFileName(const QString& title, const QString& dir,
                                     const QString& filter) {
    QFileDialog dialog(this, title, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(filtersuffix(filter)); // five becomes five.ambdec for a preset
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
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

void KelvatonDlg::message(const QString& text, const QString& title) { MessageBox(text, title); }

bool KelvatonDlg::explain(const QString& text, const QString& title, const QString& detail,
                          const QString& action) {
    if (detail.isEmpty() && action.isEmpty()) {
        MessageBox(text, title);
        return false;
    }
    return MessageBoxWhy(text, title, detail, action);
}

bool KelvatonDlg::MessageBoxWhy(const QString& text, const QString& title, const QString& detail,
                                const QString& action) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, this);
    box.setInformativeText(detail);
    QPushButton* act = action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::AcceptRole);
    box.exec();
    return act && box.clickedButton() == act;
}

QString KelvatonDlg::openname(const QString& title, const QString& dir, const QString& filter) {
    return GetOpenFileName(title, dir, filter);
}

QString KelvatonDlg::savename(const QString& title, const QString& dir, const QString& filter) {
    return GetSaveFileName(title, dir, filter);
}

float* KelvatonDlg::AllocSamples(std::size_t count) { return session::newsamples(count); }

session::AudioResult KelvatonDlg::StartStream() { return engine->start(); }

void KelvatonDlg::settext(int id, const QString& text) {
    static_cast<QLabel*>(control(id))->setText(text);
}
