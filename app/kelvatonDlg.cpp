#include "app/kelvatonDlg.h"

#include "app/accessible.h"
#include "app/fieldmap.h"
#include "app/formattext.h"
#include "app/icon.h"
#include "app/meters.h"
#include "app/options.h"
#include "player/ambdec.h"
#include "player/ambisonics.h"
#include "player/binaural.h"
#include "player/headtracker.h"
#include "player/meter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>

Q_LOGGING_CATEGORY(kelvatonTrace, "kelvaton.trace", QtInfoMsg)

namespace {

const char* const caption = "Kelvaton";
constexpr int meterstripheight = 88;                 // dialog units
constexpr int rotationrowheight = 14;                // dialog units
constexpr int maprowheight = 90;                     // dialog units, for B-format files
const char* const aboutentry = "&About kelvaton..."; // string 101
constexpr unsigned idmabout = 0x0010;
// Shown over the slider.
const char* const playerkeys =
    "Click, drag or use the arrow keys to go elsewhere in the file.\n"
    "Ctrl+P or the Play/Pause key: play or stop. Home: back to the start while stopped.";

void trace(const QString& text) { qCDebug(kelvatonTrace).noquote() << text; }

// The player's trace lines, from whichever thread.
void tracefromplayer(const char* text) {
    if (kelvatonTrace().isDebugEnabled()) trace(QString::fromUtf8(text));
}

// The folder a chosen or dropped name lies in, where the next file dialog starts.
QString folderof(const QString& name) {
    const int slash = name.lastIndexOf('/');
    return slash > 0 ? name.left(slash) : QString("/");
}

// The first local file of a drag, or nothing.
QString droppedfile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

// The value fields, named for a screen reader after the label in front of each.
const std::pair<int, int> labelled[] = {{idnamelabel, idname},         {idformatlabel, idformat},
                                        {idchannelslabel, idchannels}, {idratelabel, idrate},
                                        {idpeakslabel, idpeaks},       {idlengthlabel, idlength}};

} // namespace

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About kelvaton");
    setFont(dialogfont());
    setFixedSize(dialogunits(font(), 0, 0, 235, 55).size());
    auto* icon = new QLabel(this);
    icon->setPixmap(kelvatonicon().pixmap(32, 32));
    place(icon, font(), abouttemplate[0]);
    icon->resize(32, 32);
    place(statictext(this, "Kelvaton Version 0.95"), font(), abouttemplate[1]);
    auto* ok = new QPushButton("OK", this);
    place(ok, font(), abouttemplate[2]);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

KelvatonDlg::KelvatonDlg(QWidget* parent)
    : QDialog(parent), engine(std::make_unique<player::Player>(tracefromplayer)) {
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(dialogfont());
    // The template's 127 dialog units, the meter strip, the rotation and loudspeaker rows.
    setFixedSize(
        dialogunits(font(), 0, 0, 416, 127 + meterstripheight + 2 * rotationrowheight + 4).size());
    installaccessibility();
    controls = buildcontrols(this, maintemplate, maintemplatesize);
    namefields(controls, labelled, int(std::size(labelled)));
    // Headphones sits by Decode and comes after every template control in the tab order.
    m_headphones = new QCheckBox("Headphones", this);
    m_headphones->setLayoutDirection(Qt::RightToLeft);
    m_headphones->setGeometry(dialogunits(font(), 330, 66, 59, 9));
    m_headphones->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(control(idrewind), m_headphones);
    m_headphones->stackUnder(control(idpeakslabel)); // reading order: after Length(secs)
    connect(m_headphones, &QCheckBox::toggled, this, [this] { enabledecode(); });
    // Loop sits above Decode and may be changed while playing.
    m_loop = new QCheckBox("Loop", this);
    m_loop->setLayoutDirection(Qt::RightToLeft);
    m_loop->setGeometry(dialogunits(font(), 330, 44, 59, 9));
    m_loop->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(m_headphones, m_loop);
    m_loop->stackUnder(control(idpeakslabel));
    connect(m_loop, &QCheckBox::toggled, this, [this](bool on) { engine->setloop(on); });
    hrtf_path = defaulthrtf;
    // The time, under the slider's right end; a screen reader hears it as "Time".
    m_time = new QLabel(this);
    m_time->setProperty("kelvatonfield", true);
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_time->setGeometry(dialogunits(font(), 250, 116, 160, 10));
    m_time->setAccessibleName("Time");
    auto* slider = static_cast<QSlider*>(control(idslider));
    // Moved by the user (a click, a key, the end of a drag), not by a position report.
    connect(slider, &QSlider::actionTriggered, this, [this, slider](int action) {
        if (action != QAbstractSlider::SliderMove || !slider->isSliderDown())
            seekto(slider->sliderPosition());
    });
    connect(slider, &QSlider::sliderReleased, this, [this, slider] { seekto(slider->value()); });
    slider->setToolTip(playerkeys);
    // A player's keys, none of which a focused button or the slider would take; Home reaches
    // keyPressEvent only when the focused control leaves it.
    for (QKeySequence key : {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_MediaPlay),
                             QKeySequence(Qt::Key_MediaTogglePlayPause)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &KelvatonDlg::playorstop);
    for (QKeySequence key : {QKeySequence(Qt::Key_MediaStop), QKeySequence(Qt::Key_MediaPause)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &KelvatonDlg::OnStop);
    meters = new MeterStrip(this);
    meters->setGeometry(dialogunits(font(), 7, 127, 403, meterstripheight));
    buildrotationrow(127 + meterstripheight + 2);
    buildspeakerrow(127 + meterstripheight + rotationrowheight + 2);
    // The map of the sound field, below, for B-format files only: the window grows for it.
    m_map = new FieldMap(this);
    m_map->setGeometry(dialogunits(font(), 7, 127 + meterstripheight + 2 * rotationrowheight + 2,
                                   403, maprowheight - 4));
    auto* frames = new QTimer(this);
    connect(frames, &QTimer::timeout, this, [this] {
        if (m_map->isVisible()) m_map->step();
    });
    frames->start(40); // 25 frames a second
    setAcceptDrops(true);

    const std::pair<int, void (KelvatonDlg::*)()> clicks[] = {
        {idclose, &KelvatonDlg::OnOK},      {idopen, &KelvatonDlg::OnOpen},
        {idplay, &KelvatonDlg::OnPlay},     {idstop, &KelvatonDlg::OnStop},
        {idrewind, &KelvatonDlg::OnRewind}, {idabout, &KelvatonDlg::OnAbout}};
    for (auto [id, handler] : clicks)
        connect(static_cast<QPushButton*>(control(id)), &QPushButton::clicked, this, handler);
    DoDataExchange();

    icon = kelvatonicon();

    auto* notifier = new QSocketNotifier(engine->maildescriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &KelvatonDlg::takemail);
}

void KelvatonDlg::buildrotationrow(int y) {
    auto* title = new QLabel("Rotation:", this);
    title->setGeometry(dialogunits(font(), 7, y + 2, 34, 8));
    QWidget* previous = m_loop;
    const struct {
        const char* name;
        int x;
        QDoubleSpinBox** box;
    } axes[] = {{"Yaw", 44, &m_yaw}, {"Pitch", 104, &m_pitch}, {"Roll", 166, &m_roll}};
    for (const auto& a : axes) {
        auto* label = new QLabel(a.name, this);
        label->setGeometry(dialogunits(font(), a.x, y + 2, 18, 8));
        auto* box = new QDoubleSpinBox(this);
        box->setRange(-180, 180);
        box->setDecimals(1);
        box->setSingleStep(5);
        box->setWrapping(true);
        box->setSuffix(QString::fromUtf8("°"));
        box->setAccessibleName(a.name);
        box->setGeometry(dialogunits(font(), a.x + 19, y, 38, 12));
        label->setBuddy(box);
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { turnscene(); });
        setTabOrder(previous, box);
        previous = box;
        *a.box = box;
    }
    m_recentre = new QPushButton("Recentre", this);
    m_recentre->setGeometry(dialogunits(font(), 228, y, 44, 12));
    m_recentre->setToolTip("The head tracker's orientation now becomes straight ahead");
    connect(m_recentre, &QPushButton::clicked, this, [this] { engine->orientation().recentre(); });
    setTabOrder(previous, m_recentre);
    m_tracker = new QLabel(this);
    m_tracker->setProperty("kelvatonfield", true);
    m_tracker->setAccessibleName("Head tracker");
    m_tracker->setGeometry(dialogunits(font(), 276, y + 2, 134, 8));
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { showtracker(); });
    timer->start(500);
    enablerotation();
    showtracker();
}

void KelvatonDlg::buildspeakerrow(int y) {
    auto* title = new QLabel("Loudspeakers:", this);
    title->setGeometry(dialogunits(font(), 7, y + 2, 48, 8));
    m_speakers = new QComboBox(this);
    m_speakers->setAccessibleName("Loudspeakers");
    m_speakers->setGeometry(dialogunits(font(), 57, y, 90, 12));
    title->setBuddy(m_speakers);
    setTabOrder(m_recentre, m_speakers);
    listpresets();
    connect(m_speakers, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_speakers->itemData(index).toString();
        if (chosen == "*other") {
            const QString name = GetOpenFileName("Select AmbDec preset", preset_dir,
                                                 "AmbDec presets (*.ambdec);;All files (*)");
            if (name.isEmpty()) {
                listpresets(); // cancelled: as it was
                return;
            }
            usepreset(name);
        } else {
            usepreset(chosen);
        }
    });
    m_layout = new QLabel(this);
    m_layout->setProperty("kelvatonfield", true);
    m_layout->setAccessibleName("Speakers");
    m_layout->setGeometry(dialogunits(font(), 151, y + 2, 259, 8));
    showlayout();
}

void KelvatonDlg::listpresets() {
    m_speakers->clear();
    m_speakers->addItem("Square", QString());
    for (const QString& path : recent_presets)
        m_speakers->addItem(QFileInfo(path).fileName(), path);
    m_speakers->addItem("Other preset...", QString("*other"));
    const int at = m_speakers->findData(preset_path);
    m_speakers->setCurrentIndex(at < 0 ? 0 : at);
    m_speakers->setToolTip(preset_path);
}

bool KelvatonDlg::usepreset(const QString& path) {
    if (path.isEmpty()) {
        preset.reset();
        preset_path.clear();
        std::string why;
        engine->usepreset(nullptr, &why);
    } else {
        auto loaded = std::make_unique<AmbdecPreset>();
        std::string why;
        if (!loadambdec(path.toStdString(), loaded.get(), &why)) {
            MessageBox("Cannot load decoder: " + path + ": " + QString::fromStdString(why),
                       caption);
            listpresets();
            return false;
        }
        preset = std::move(loaded);
        preset_path = path;
        // Choosing a layout is choosing to decode to it.
        if (is_bformat || is_ambix) m_decode->setChecked(true);
        preset_dir = QFileInfo(path).absolutePath();
        recent_presets.removeAll(path);
        recent_presets.prepend(path);
        while (recent_presets.size() > 5) recent_presets.removeLast();
        applypreset();
    }
    if (remember_settings) {
        QSettings settings;
        settings.setValue("ambdec/recent", recent_presets);
        settings.setValue("ambdec/current", preset_path);
    }
    listpresets();
    showlayout();
    enabledecode();
    return true;
}

void KelvatonDlg::applypreset() {
    std::string why;
    if (!preset || state().sndfd < 0) return;
    // A file that is not B-format plays as it is; a preset decodes those that are.
    if (layoutorder(layout, state().props.channels) == 0) return;
    if (!engine->usepreset(preset.get(), &why))
        MessageBox("Cannot load decoder: " + preset_path + ": " + QString::fromStdString(why),
                   caption);
}

void KelvatonDlg::showlayout() {
    if (!preset) {
        m_layout->setText("4 speakers on a square, first order");
        m_layout->setToolTip({});
        return;
    }
    QStringList parts, ports;
    for (std::size_t k = 0; k < preset->speakers.size(); ++k) {
        const AmbdecSpeaker& sp = preset->speakers[k];
        parts << QString("%1: %2\u00b0").arg(k + 1).arg(sp.azimuth) +
                     (sp.elevation != 0 ? QString("/%1\u00b0").arg(sp.elevation) : QString());
        ports << QString("channel %1: %2 (%3)")
                     .arg(k + 1)
                     .arg(QString::fromStdString(sp.id), QString::fromStdString(sp.port));
    }
    m_layout->setText(
        QString("%1 speakers, order %2: ").arg(preset->speakers.size()).arg(preset->order()) +
        parts.join(", "));
    m_layout->setToolTip(ports.join('\n'));
}

void KelvatonDlg::turnscene() {
    engine->orientation().setscene(m_yaw->value(), m_pitch->value(), m_roll->value());
}

void KelvatonDlg::setrotation(double yaw, double pitch, double roll) {
    m_yaw->setValue(yaw);
    m_pitch->setValue(pitch);
    m_roll->setValue(roll);
    turnscene();
}

void KelvatonDlg::enablerotation() {
    const bool on = engine->turnable();
    for (QWidget* w : std::initializer_list<QWidget*>{m_yaw, m_pitch, m_roll}) w->setEnabled(on);
    const bool tracked = tracker && tracker->listening();
    m_recentre->setEnabled(tracked);
    // Headphones take the short period from the next Play on.
    engine->setheadtracked(tracked);
}

void KelvatonDlg::usedevice(const QString& name) {
    device_name = name;
    engine->setdevice(name.toStdString());
    if (remember_settings) QSettings().setValue("output/device", name);
}

bool KelvatonDlg::listenosc(int port, const QString& address) {
    if (!tracker) tracker = std::make_unique<HeadTracker>(&engine->orientation());
    osc_address = address;
    std::string why;
    const bool ok = tracker->listen(port, address.toStdString(), &why);
    if (!ok)
        MessageBox(QString("Cannot listen for a head tracker on %1 port %2: %3")
                       .arg(address)
                       .arg(port)
                       .arg(QString::fromStdString(why)),
                   caption);
    enablerotation();
    showtracker();
    return ok;
}

void KelvatonDlg::showtracker() {
    QString text = "Head tracker: off";
    if (tracker && tracker->listening()) {
        const double last = tracker->lastmessage();
        text = QString("Head tracker: port %1, ").arg(tracker->port()) +
               (last < 0 ? QString("no message yet")
                         : QString("last message %1 s ago").arg(playclock() - last, 0, 'f', 1));
    }
    if (m_tracker->text() != text) m_tracker->setText(text);
}

void KelvatonDlg::fitmap() {
    const int map = m_map && m_map->isVisibleTo(this) ? maprowheight : 0;
    setFixedSize(
        dialogunits(font(), 0, 0, 416, 127 + meterstripheight + 2 * rotationrowheight + 4 + map)
            .size());
}

void KelvatonDlg::DoDataExchange() {
    m_rewind = static_cast<QPushButton*>(control(idrewind));
    m_play = static_cast<QPushButton*>(control(idplay));
    m_open = static_cast<QPushButton*>(control(idopen));
    m_decode = static_cast<QCheckBox*>(control(iddecode));
    m_slider = static_cast<QSlider*>(control(idslider));
}

KelvatonDlg::~KelvatonDlg() {
    OnStop();       // nothing may play once the buffers and the file go
    engine.reset(); // its stream and file go before the libraries end
    sffinish();
    if (pa_ready) player::audioterminate();
}

int KelvatonDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool KelvatonDlg::OnInitDialog() {
    setWindowIcon(icon);

    pa_error = player::audioinit(!kelvatonTrace().isDebugEnabled());
    pa_ready = pa_error == paNoError;
    if (!pa_ready) {
        // The window still opens and can show files; only playing needs the audio library.
        m_play->setEnabled(false);
        trace(QString("Play disabled: Pa_Initialize failed: ") + player::audioerrortext(pa_error));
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

// What the audio thread left in the mailbox: the position straight to the slider and meters,
// the end of a playback through the event loop as its posted message.
void KelvatonDlg::takemail() {
    std::vector<float> levels, covariance;
    const PlayMail m = engine->take(&levels, &covariance);
    if (m.haspos && engine->playing()) meters->setlevels(levels);
    if (m.haspos && engine->playing()) m_map->setcovariance(covariance);
    // A report taken after Stop is from before it: the place kept is already shown.
    if (m.haspos && engine->playing()) OnPlaybackPos(m.pos, 0);
    traceunderruns();
    if (m.hasfailed) OnReadFailed(m.failed);
    // Stamped with its playback, which OnPlayDone compares when it handles it: a Play may come
    // between now and then.
    if (m.hasdone) QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_DONE, m.done));
}

// The audio thread only counts the periods it had nothing for; the trace says so from here.
void KelvatonDlg::traceunderruns() {
    const std::uint32_t empty = state().ringempty, dry = state().underflows;
    if (empty != tracedempty)
        trace(QString::asprintf("\nunderrun: nothing read ahead for %u periods", empty));
    if (dry != traceddry) trace(QString::asprintf("\nunderrun: the device ran dry %u times", dry));
    tracedempty = empty;
    traceddry = dry;
}

long KelvatonDlg::OnStartupOpen(quint32, qint64) {
    if (!usage_error.isEmpty()) MessageBox(usage_error + "\n\n" + kelvatonusage, caption);
    const bool named = !cmdline.isEmpty();
    OnOpen();
    if (named && start_secs >= 0 && state().sndfd >= 0) seektime(start_secs);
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

float* KelvatonDlg::AllocSamples(std::size_t count) { return player::newsamples(count); }

PaError KelvatonDlg::StartStream() { return engine->start(); }

void KelvatonDlg::settext(int id, const QString& text) {
    static_cast<QLabel*>(control(id))->setText(text);
}

void KelvatonDlg::clearfields() {
    for (int id : {idlength, idname, idformat, idchannels, idrate, idpeaks}) settext(id, {});
    meters->setlabels({});
    m_decode->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{m_yaw, m_pitch, m_roll}) w->setEnabled(false);
    m_map->setorder(0);
    fitmap();
    sample_count = 0;
    length_secs = 0;
    m_time->clear();
    is_bformat = false;
    is_ambix = false;
    layout = Layout::plain;
}

void KelvatonDlg::OnOpen() {
    if (engine->playing()) return;
    const QString name = choosename();
    if (!name.isEmpty()) opennamed(name);
}

void KelvatonDlg::opennamed(const QString& name) {
    SndProps props{};
    std::int64_t size = 0;
    const int sndfd = openfile(name, &props, &size);
    if (sndfd < 0 || !takefile(sndfd, props, size)) return;
    showformat(name, props);
    showpeaks(props);
}

// Refused while playing, as Open is: the cursor says so.
bool KelvatonDlg::accepts(const QMimeData* data) const {
    return !engine->playing() && !droppedfile(data).isEmpty();
}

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
    const QString name = droppedfile(e->mimeData());
    initial_dir = folderof(name); // as a name chosen in the file dialog
    opennamed(name);
}

// The command line's name the first time, else the user's choice; empty when there is none.
QString KelvatonDlg::choosename() {
    QString name;
    if (!cmdline.isEmpty()) {
        name = cmdline;
        if (name.startsWith('"'))
            name = name.size() >= 2 ? name.mid(1, name.size() - 2) : QString();
        // The folder of the named file; a name without any folder starts in the current one.
        initial_dir = QFileInfo(name).absolutePath();
        cmdline.clear();
        return name;
    }
    name = GetOpenFileName("Select Soundfile", initial_dir,
                           "WAVE/AIF/AMB files (*.wav,*.aif,*.aiff,*.amb,*.ambi) "
                           "(*.[wW][aA][vV] *.[aA][iI][fF] *.[aA][iI][fF][fF] *.[aA][mM][bB] "
                           "*.[aA][mM][bB][iI]);;"
                           "RF64/BW64/Wave64 files (*.[rR][fF]64 *.[bB][wW]64 *.[wW]64)");
    if (!name.isEmpty()) initial_dir = folderof(name);
    return name;
}

// Opens the file and reads its header and size; the descriptor, or -1 after saying why.
int KelvatonDlg::openfile(const QString& name, SndProps* props, std::int64_t* size) {
    const QByteArray encoded = QFile::encodeName(name);
    const int sndfd = sndopenfile(encoded.constData(), 1, 0);
    if (sndfd < 0) {
        MessageBox("Cannot open Soundfile " + name, caption);
        trace(QString("\n%1\n").arg(QString::fromLocal8Bit(sferrstr())));
        return -1;
    }
    const char* refusal = nullptr;
    bool explain = true;
    if (sndreadheader(sndfd, props) == 0) {
        refusal = "Cannot read Soundfile header";
    } else if (props->filetype != sndplainfile) {
        refusal = "Unsupported file format";
        explain = false;
    } else if ((*size = sndgetsize64(sndfd)) <= 0) {
        refusal = "Cannot read Soundfile size";
    }
    if (!refusal) return sndfd;
    MessageBox(refusal, caption);
    if (explain) trace(QString("\n%1\n").arg(QString::fromLocal8Bit(sferrstr())));
    sndclosefile(sndfd);
    return -1;
}

// Replaces the open file by this one with a ring of its own; false when there is no memory for
// the ring (then neither file stays open).
bool KelvatonDlg::takefile(int sndfd, const SndProps& props, std::int64_t size) {
    engine->closefile();
    float* samples = AllocSamples(std::size_t(props.channels) * playframes *
                                  std::size_t(playslots(props.samplerate)));
    if (!samples) {
        MessageBox(" No Memory!", caption);
        sndclosefile(sndfd);
        clearfields(); // the fields would describe a file that is no longer open
        return false;
    }
    layout = layoutof(props.channelformat, props.channels, ambix_mode);
    engine->takefile(sndfd, props, layout, samples);
    sample_count = size;
    shown_props = props;
    is_bformat = layout == Layout::fuma;
    is_ambix = layout == Layout::ambix;
    meters->setlabels(
        channellabels(props, static_cast<std::uint32_t>(sndgetchanmask(sndfd)), layout));
    meters->setfullscale(fullscale(props.sampleformat));
    return true;
}

void KelvatonDlg::showformat(const QString& name, const SndProps& props) {
    settext(idname, name);
    length_secs = lengthsecs(sample_count, props.channels, props.samplerate);
    settext(idlength, lengthtext(length_secs));
    settext(idrate, QString::asprintf("%ld", long(props.samplerate)));
    settext(idchannels, QString::asprintf("%d", props.channels));
    settext(idformat, streamlabel(props.channelformat, props.channels, layout));
    showtime(0);
    m_map->setorder(layoutorder(layout, props.channels));
    fitmap();
    applypreset();
    if (props.channels == 4 || playback().preset())
        m_decode->setChecked(is_bformat || is_ambix || decode_on_open); // else left as it was
    enabledecode();
    enablerotation();
}

void KelvatonDlg::enabledecode() {
    const bool decodable = state().props.channels == 4 || playback().preset() != nullptr;
    m_decode->setEnabled(state().sndfd >= 0 && decodable && !m_headphones->isChecked());
}

bool KelvatonDlg::headphones(BinauralRenderer** renderer) {
    *renderer = nullptr;
    if (!m_headphones->isChecked() || layoutorder(layout, state().props.channels) == 0) return true;
    std::string why;
    // Loading a set takes a moment (0.4 s for the default): the cursor says so.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    *renderer = engine->renderer(QFile::encodeName(hrtf_path).toStdString(), &why);
    QApplication::restoreOverrideCursor();
    if (!*renderer)
        MessageBox("Cannot load HRTF: " + hrtf_path + ": " + QString::fromStdString(why), caption);
    return *renderer != nullptr;
}

void KelvatonDlg::showpeaks(const SndProps& props) {
    std::vector<PeakEntry> peaks(std::size_t(props.channels));
    std::uint32_t timestamp = 0;
    const bool has = sndreadpeaks(state().sndfd, props.channels, peaks.data(), &timestamp) == 1;
    settext(idpeaks, has ? peakstext(peaks) : QString());
}

void KelvatonDlg::OnPlay() {
    if (engine->playing()) return;
    BinauralRenderer* renderer = nullptr;
    if (state().sndfd >= 0 && !headphones(&renderer)) return;
    meters->clearclips();
    const bool decode = (is_bformat || is_ambix) && m_decode->isChecked();
    // Disabled before the stream starts: its first messages may come at once.
    for (QWidget* w : {static_cast<QWidget*>(m_decode), static_cast<QWidget*>(m_headphones),
                       static_cast<QWidget*>(m_open), static_cast<QWidget*>(m_play),
                       static_cast<QWidget*>(m_rewind)})
        w->setEnabled(false);
    rewind_at_end = true;
    const player::PlayFailure failure =
        engine->play(decode, renderer, [this] { return StartStream(); });
    if (failure == player::PlayFailure::none) return;

    rewind_at_end = false;
    enableidle();
    enabledecode();
    // What each failure says (the player traces its own lines too).
    using player::PlayFailure;
    static const std::pair<PlayFailure, const char*> messages[] = {
        {PlayFailure::noevent, "Cannot start playback: no refill event"},
        {PlayFailure::nothread, "Cannot start playback: no reading thread"},
        {PlayFailure::nodevice, "Cannot open Audio Device"},
        {PlayFailure::noopen, "Cannot open Audio Device"},
        {PlayFailure::nofinished, "Cannot set EOS callback"},
        {PlayFailure::unreadable, nullptr}, // with the reason
        {PlayFailure::nostart, "Cannot start Audio Device"},
        {PlayFailure::nonamed, nullptr},
        {PlayFailure::toofew, nullptr}};
    if (failure == PlayFailure::nonamed) {
        MessageBox("Cannot open Audio Device: no output device is named " + device_name, caption);
        return;
    }
    if (failure == PlayFailure::toofew) {
        MessageBox(QString("Cannot decode to %1 speakers: the output device has %2 channels")
                       .arg(playback().preset()->speakers())
                       .arg(playback().devicechannels()),
                   caption);
        return;
    }
    for (auto [which, text] : messages)
        if (which == failure) MessageBox(text ? QString(text) : readfailure(), caption);
}

QString KelvatonDlg::readfailure() const {
    return "Cannot read the soundfile: " + QString::fromLocal8Bit(engine->readerror());
}

void KelvatonDlg::showstreamerrors(const player::StreamErrors& errors, const char* title) {
    if (errors.stop != paNoError) MessageBox("Cannot Stop Stream", title);
    if (errors.close != paNoError) MessageBox("Cannot Close Stream", title);
}

void KelvatonDlg::enableidle() {
    m_headphones->setEnabled(true);
    m_open->setEnabled(true);
    m_play->setEnabled(pa_ready);
    m_rewind->setEnabled(true);
}

void KelvatonDlg::OnStop() {
    if (!engine->playing()) return;
    rewind_at_end = false;
    showstreamerrors(engine->stop(), "Kelvaton::OnStop");
    meters->silence();
    m_map->clear();
    OnPlaybackPos(state().playpos, 0); // the place kept
    enableidle();
}

void KelvatonDlg::OnReadFailed(std::uint32_t which) {
    if (which != engine->number() || !engine->playing()) return;
    // Everything read before the error has been heard: stop there, keeping the place, so that
    // Play tries again from it.
    OnStop();
    MessageBox(readfailure(), caption);
}

long KelvatonDlg::OnPlayDone(quint32 wParam, qint64) {
    player::StreamErrors errors;
    if (!engine->end(wParam, &errors)) return 1; // an earlier playback's end ends nothing now
    showstreamerrors(errors, "Kelvaton::OnPlayDone");
    meters->silence();
    m_map->clear();
    // Decoding concerns four-channel files only, as Open set the box.
    enabledecode();
    if (engine->movedatend()) {
        OnPlaybackPos(state().playpos, 0); // the place the user went to
    } else if (rewind_at_end) {
        trace("\nrewinding file");
        rewind();
    }
    enableidle();
    return 1;
}

void KelvatonDlg::rewind() {
    if (!engine->rewind()) trace("\nError rewinding sfile\n");
    QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, 0));
}

void KelvatonDlg::OnRewind() {
    if (engine->playing()) return;
    rewind();
}

int KelvatonDlg::sliderplace(std::int64_t frame) const {
    double position = 0;
    if (shown_props.samplerate != 0 && length_secs != 0)
        position = double(frame) / shown_props.samplerate / length_secs * 1000;
    return static_cast<int>(std::clamp(position, 0.0, 1000.0));
}

long KelvatonDlg::OnPlaybackPos(quint64 wParam, qint64) {
    // While the user holds the slider, reports do not pull it from under the mouse.
    if (!m_slider->isSliderDown()) m_slider->setValue(sliderplace(std::int64_t(wParam)));
    showtime(std::int64_t(wParam));
    return 1;
}

void KelvatonDlg::showtime(std::int64_t frame) {
    if (shown_props.samplerate <= 0 || length_secs <= 0) {
        m_time->clear();
        return;
    }
    m_time->setText(
        timetext(std::min(double(frame) / shown_props.samplerate, length_secs), length_secs));
}

void KelvatonDlg::playorstop() {
    if (engine->playing())
        OnStop();
    else if (m_play->isEnabled())
        OnPlay();
}

void KelvatonDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Home && e->modifiers() == Qt::NoModifier && m_rewind->isEnabled()) {
        OnRewind();
        return;
    }
    QDialog::keyPressEvent(e);
}

void KelvatonDlg::seekto(int value) {
    if (state().sndfd < 0 || shown_props.samplerate <= 0) return;
    const double frames = length_secs * shown_props.samplerate;
    // The first frame the slider shows at this value, so that the reports from there leave it
    // where the user put it.
    auto frame = static_cast<std::int64_t>(frames * value / 1000.0);
    while (frame < std::int64_t(frames) && sliderplace(frame) < value) ++frame;
    if (!engine->seek(frame)) trace("\nError positioning sfile\n");
    showtime(state().playpos);
}

void KelvatonDlg::seektime(double seconds) {
    if (seconds > length_secs) {
        MessageBox(QString("--start %1 is past the end of the file (%2 s): it opens at its start")
                       .arg(seconds)
                       .arg(lengthtext(length_secs)),
                   caption);
        return;
    }
    if (!engine->seek(static_cast<std::int64_t>(seconds * shown_props.samplerate)))
        trace("\nError positioning sfile\n");
    OnPlaybackPos(state().playpos, 0);
}

void KelvatonDlg::OnAbout() {
    AboutDlg about(this);
    about.exec();
}

void KelvatonDlg::OnSysCommand(unsigned id, long) {
    if ((id & 0xFFF0) == idmabout) OnAbout();
}

void KelvatonDlg::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction(aboutentry, this, [this] { OnSysCommand(idmabout, 0); });
    QAction* ambix = menu.addAction("Plain 4/9/16-channel files are ambiX");
    ambix->setCheckable(true);
    ambix->setChecked(ambix_mode);
    connect(ambix, &QAction::toggled, this, [this](bool on) { ambix_mode = on; });
    // The output device: the default, or one the audio library offers, by name.
    QMenu* devices = menu.addMenu("Output device");
    QAction* standard = devices->addAction("Default");
    standard->setCheckable(true);
    standard->setChecked(device_name.isEmpty());
    connect(standard, &QAction::triggered, this, [this] { usedevice({}); });
    if (pa_ready && !engine->playing()) {
        for (const auto& d : player::Player::devices()) {
            const QString name = QString::fromStdString(d.name);
            QAction* a = devices->addAction(QString("%1 (%2, %3 channels)")
                                                .arg(name, QString::fromStdString(d.hostapi))
                                                .arg(d.channels));
            a->setCheckable(true);
            a->setChecked(name == device_name);
            connect(a, &QAction::triggered, this, [this, name] { usedevice(name); });
        }
    }
    devices->setEnabled(!engine->playing());
    menu.addSeparator();
    menu.addAction("Listen for a head tracker (OSC)...", this, [this] { askoscport(); });
    bool inverted[3];
    engine->orientation().invert(&inverted[0], &inverted[1], &inverted[2]);
    const char* names[3] = {"Invert the tracker's yaw", "Invert the tracker's pitch",
                            "Invert the tracker's roll"};
    for (int i = 0; i < 3; ++i) {
        QAction* a = menu.addAction(names[i]);
        a->setCheckable(true);
        a->setChecked(inverted[i]);
        connect(a, &QAction::toggled, this, [this, i](bool on) {
            bool inv[3];
            engine->orientation().invert(&inv[0], &inv[1], &inv[2]);
            inv[i] = on;
            engine->orientation().setinvert(inv[0], inv[1], inv[2]);
        });
    }
    menu.exec(e->globalPos());
}

void KelvatonDlg::askoscport() {
    QSettings settings;
    bool ok = false;
    const int port =
        QInputDialog::getInt(this, caption, "UDP port of the head tracker (0: off):",
                             settings.value("headtracker/port", 9000).toInt(), 0, 65535, 1, &ok);
    if (!ok) return;
    settings.setValue("headtracker/port", port);
    if (port == 0) {
        if (tracker) tracker->close();
        enablerotation();
        showtracker();
        return;
    }
    listenosc(port, osc_address);
}

void KelvatonDlg::OnOK() {
    OnStop();
    player::audiosleep(500);
    accept();
}

void KelvatonDlg::OnClose() {
    OnStop();
    player::audiosleep(500);
}

void KelvatonDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    QDialog::closeEvent(e);
}

void KelvatonDlg::reject() {
    OnStop(); // Escape: playback stops before the window and its buffers go
    QDialog::reject();
}
