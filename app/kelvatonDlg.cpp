#include "app/kelvatonDlg.h"

#include "app/icon.h"
#include "app/meters.h"
#include "app/options.h"
#include "player/ambisonics.h"
#include "player/binaural.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QSocketNotifier>

#include <cmath>
#include <new>

Q_LOGGING_CATEGORY(kelvatonTrace, "kelvaton.trace", QtInfoMsg)

namespace {

const char* const caption = "Kelvaton";
constexpr int meterstripheight = 88;                 // dialog units
const char* const aboutentry = "&About kelvaton..."; // string 101
constexpr unsigned idmabout = 0x0010;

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
    {idclose, 360, 7, 50, 14, ControlKind::defaultbutton, "Close"},
    {idslider, 7, 94, 403, 22, ControlKind::slider},
    {idopen, 7, 8, 50, 14, ControlKind::button, "Open"},
    {idplay, 58, 8, 50, 14, ControlKind::button, "Play"},
    {idstop, 108, 8, 50, 14, ControlKind::button, "Stop"},
    {idlength, 277, 60, 49, 11, ControlKind::centredvalue},
    {idnamelabel, 7, 27, 42, 8, ControlKind::label, "Soundfile: "},
    {idname, 53, 27, 357, 11, ControlKind::value},
    {idformatgroup, 7, 41, 403, 49, ControlKind::group, "Format Information"},
    {idformatlabel, 13, 56, 47, 8, ControlKind::label, "Stream format:"},
    {idformat, 62, 55, 105, 11, ControlKind::value, "B-format(3rd Horiz., 2nd height)"},
    {idchannelslabel, 172, 56, 31, 8, ControlKind::label, "Channels:"},
    {idchannels, 208, 55, 14, 11, ControlKind::value},
    {idratelabel, 230, 48, 44, 8, ControlKind::label, "Sample Rate:"},
    {idrate, 277, 48, 30, 11, ControlKind::value},
    {idpeakslabel, 10, 75, 34, 8, ControlKind::label, "PEAK(dB):"},
    {idpeaks, 46, 75, 362, 10, ControlKind::value},
    {iddecode, 348, 55, 41, 10, ControlKind::checkbox, "Decode"},
    {idabout, 291, 7, 50, 14, ControlKind::button, "About"},
    {idrewind, 158, 8, 50, 14, ControlKind::button, "Rewind"},
    {idlengthlabel, 230, 62, 43, 9, ControlKind::label, "Length(secs):"},
};

namespace {

QWidget* makecontrol(QWidget* parent, const TemplateItem& item) {
    const QString text = item.text ? QString(item.text) : QString();
    switch (item.kind) {
    case ControlKind::defaultbutton: {
        auto* b = new QPushButton(text, parent);
        b->setDefault(true);
        return b;
    }
    case ControlKind::button: return new QPushButton(text, parent);
    case ControlKind::slider: {
        auto* s = new QSlider(Qt::Horizontal, parent);
        s->setTickPosition(QSlider::TicksAbove);
        // Marked before it is named: naming it already makes its accessible interface.
        s->setProperty("kelvatonposition", true);
        s->setAccessibleName("Position");
        return s;
    }
    case ControlKind::value: return valuefield(parent, Qt::AlignLeft, text);
    case ControlKind::centredvalue: return valuefield(parent, Qt::AlignHCenter, text);
    case ControlKind::label: return statictext(parent, text);
    case ControlKind::group: return new QGroupBox(text, parent);
    case ControlKind::checkbox: {
        auto* c = new QCheckBox(text, parent);
        c->setLayoutDirection(Qt::RightToLeft); // text left of the box
        return c;
    }
    case ControlKind::none: break;
    }
    return new QWidget(parent);
}

// A widget a screen reader hears as a number read to 0.1 in a unit, between two bounds; what it
// shows follows the player, so it cannot be set from outside.
class ValueAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    ValueAccessible(QWidget* w, QAccessible::Role role, double low, double high, const char* unit)
        : QAccessibleWidget(w, role), low(low), high(high), unit(unit) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(value(), 'f', 1) + unit;
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return value(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return high; }
    QVariant minimumValue() const override { return low; }
    QVariant minimumStepSize() const override { return 0.1; }

  protected:
    virtual double value() const = 0;

  private:
    double low, high;
    const char* unit;
};

// The position slider: a percentage of the file, not 0..1000.
class PositionAccessible : public ValueAccessible {
  public:
    explicit PositionAccessible(QWidget* w)
        : ValueAccessible(w, QAccessible::Slider, 0.0, 100.0, "%") {}

  protected:
    double value() const override {
        auto* s = static_cast<const QSlider*>(widget());
        return s->maximum() > 0 ? 100.0 * s->value() / s->maximum() : 0.0;
    }
};

// A level meter: its channel's name, and the level in dBFS (silence as the bottom of the scale).
class MeterAccessible : public ValueAccessible {
  public:
    explicit MeterAccessible(QWidget* w)
        : ValueAccessible(w, QAccessible::Indicator, meterfloor, 0.0, " dBFS") {}

  protected:
    double value() const override {
        const double level = static_cast<const ChannelMeter*>(widget())->level();
        return level > meterfloor ? std::round(level * 10.0) / 10.0 : meterfloor;
    }
};

// A value field: the name of its label, and the value it shows.
class FieldAccessible : public QAccessibleWidget {
  public:
    explicit FieldAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessibleof(const QString& classname, QObject* object) {
    if (object->property("kelvatonmeter").toBool())
        return new MeterAccessible(static_cast<QWidget*>(object));
    if (classname == "QSlider" && object->property("kelvatonposition").toBool())
        return new PositionAccessible(static_cast<QWidget*>(object));
    if (classname == "QLabel" && object->property("kelvatonfield").toBool())
        return new FieldAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// The value fields, named for a screen reader after the label in front of each.
const std::pair<int, int> labelled[] = {{idnamelabel, idname},         {idformatlabel, idformat},
                                        {idchannelslabel, idchannels}, {idratelabel, idrate},
                                        {idpeakslabel, idpeaks},       {idlengthlabel, idlength}};

} // namespace

KelvatonDlg::KelvatonDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(dialogfont());
    // The template's 127 dialog units, and the meter strip below them.
    setFixedSize(dialogunits(font(), 0, 0, 416, 127 + meterstripheight + 4).size());
    static const bool accessible = (QAccessible::installFactory(accessibleof), true);
    (void)accessible;

    QWidget* previous = nullptr;
    for (const auto& item : items) {
        QWidget* w = makecontrol(this, item);
        place(w, font(), item);
        controls.insert(item.id, w);
        if (w->focusPolicy() != Qt::NoFocus) {
            w->setFocusPolicy(Qt::StrongFocus);
            if (previous) setTabOrder(previous, w);
            previous = w;
        }
    }
    for (auto [label, value] : labelled) {
        QString name = static_cast<QLabel*>(control(label))->text().trimmed();
        if (name.endsWith(':')) name.chop(1);
        control(value)->setProperty("kelvatonfield", true);
        control(value)->setAccessibleName(name);
    }
    // The accessible tree follows the children's order: make it the reading order, row by row
    // and left to right. Raising in that order keeps the group box under the controls it frames.
    std::vector<const TemplateItem*> reading;
    for (const auto& item : items) reading.push_back(&item);
    std::stable_sort(reading.begin(), reading.end(),
                     [](const TemplateItem* a, const TemplateItem* b) {
                         const int rowa = (a->y + 3) / 7, rowb = (b->y + 3) / 7;
                         return rowa != rowb ? rowa < rowb : a->x < b->x;
                     });
    for (const TemplateItem* item : reading) control(item->id)->raise();
    // Headphones sits by Decode and comes after every template control in the tab order.
    m_headphones = new QCheckBox("Headphones", this);
    m_headphones->setLayoutDirection(Qt::RightToLeft);
    m_headphones->setGeometry(dialogunits(font(), 330, 66, 59, 9));
    m_headphones->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(control(idrewind), m_headphones);
    m_headphones->stackUnder(control(idpeakslabel)); // reading order: after Length(secs)
    connect(m_headphones, &QCheckBox::toggled, this, [this] { enabledecode(); });
    hrtf_path = defaulthrtf;
    meters = new MeterStrip(this);
    meters->setGeometry(dialogunits(font(), 7, 127, 403, meterstripheight));
    setAcceptDrops(true);

    const std::pair<int, void (KelvatonDlg::*)()> clicks[] = {
        {idclose, &KelvatonDlg::OnOK},      {idopen, &KelvatonDlg::OnOpen},
        {idplay, &KelvatonDlg::OnPlay},     {idstop, &KelvatonDlg::OnStop},
        {idrewind, &KelvatonDlg::OnRewind}, {idabout, &KelvatonDlg::OnAbout}};
    for (auto [id, handler] : clicks)
        connect(static_cast<QPushButton*>(control(id)), &QPushButton::clicked, this, handler);
    DoDataExchange();

    icon = kelvatonicon();

    auto* notifier = new QSocketNotifier(mail.descriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &KelvatonDlg::takemail);
    playmail = &mail;
    playtrace = tracefromengine;
}

void KelvatonDlg::DoDataExchange() {
    m_rewind = static_cast<QPushButton*>(control(idrewind));
    m_play = static_cast<QPushButton*>(control(idplay));
    m_open = static_cast<QPushButton*>(control(idopen));
    m_decode = static_cast<QCheckBox*>(control(iddecode));
    m_slider = static_cast<QSlider*>(control(idslider));
}

KelvatonDlg::~KelvatonDlg() {
    OnStop(); // nothing may play once the buffers and the file go
    closestream("Kelvaton::OnStop", true);
    audio.endreader();
    playmail = nullptr;
    playtrace = nullptr;
    playclosefile(&state);
    sffinish();
    if (pa_ready) audioterminate();
}

int KelvatonDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool KelvatonDlg::OnInitDialog() {
    setWindowIcon(icon);

    pa_error = audioinit();
    pa_ready = pa_error == paNoError;
    if (!pa_ready) {
        // The window still opens and can show files; only playing needs the audio library.
        m_play->setEnabled(false);
        trace(QString("Play disabled: Pa_Initialize failed: ") + audioerrortext(pa_error));
    }

    playbuffer = playnewbuffer();
    state.playbuf = playbuffer.get();
    if (!state.playbuf) return false;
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

// Turns what the audio thread left in the mailbox into this window's posted messages.
void KelvatonDlg::takemail() {
    std::vector<float> levels;
    const PlayMail m = mail.take(&levels);
    if (m.haspos && playing) meters->setlevels(levels);
    if (m.haspos) QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, m.pos));
    traceunderruns();
    if (m.hasfailed) OnReadFailed(m.failed);
    // Stamped with its playback, which OnPlayDone compares when it handles it: a Play may come
    // between now and then.
    if (m.hasdone) QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_DONE, m.done));
}

// The audio thread only counts the periods it had nothing for; the trace says so from here.
void KelvatonDlg::traceunderruns() {
    const std::uint32_t empty = state.ringempty, dry = state.underflows;
    if (empty != tracedempty)
        trace(QString::asprintf("\nunderrun: nothing read ahead for %u periods", empty));
    if (dry != traceddry) trace(QString::asprintf("\nunderrun: the device ran dry %u times", dry));
    tracedempty = empty;
    traceddry = dry;
}

long KelvatonDlg::OnStartupOpen(quint32, qint64) {
    if (!usage_error.isEmpty())
        MessageBox("Unknown option " + usage_error + "\n\n" + kelvatonusage, caption);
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

float* KelvatonDlg::AllocSamples(std::size_t count) { return playnewsamples(count); }

void KelvatonDlg::settext(int id, const QString& text) {
    static_cast<QLabel*>(control(id))->setText(text);
}

void KelvatonDlg::clearfields() {
    for (int id : {idlength, idname, idformat, idchannels, idrate, idpeaks}) settext(id, {});
    meters->setlabels({});
    m_decode->setEnabled(false);
    sample_count = 0;
    length_secs = 0;
    is_bformat = false;
}

void KelvatonDlg::OnOpen() {
    if (playing) return;
    if (!state.playbuf) return; // start-up could not create it: nothing to open into
    const QString name = choosename();
    if (!name.isEmpty()) opennamed(name);
}

void KelvatonDlg::opennamed(const QString& name) {
    SndProps props{};
    int size = 0;
    const int sndfd = openfile(name, &props, &size);
    if (sndfd < 0 || !takefile(sndfd, props, size)) return;
    showformat(name, props);
    showpeaks(props);
}

namespace {
// The first local file of a drag, or nothing.
QString droppedfile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}
} // namespace

void KelvatonDlg::dragEnterEvent(QDragEnterEvent* e) {
    // Refused while playing, as Open is: the cursor says so.
    if (!playing && state.playbuf && !droppedfile(e->mimeData()).isEmpty())
        e->acceptProposedAction();
    else
        e->ignore();
}

void KelvatonDlg::dragMoveEvent(QDragMoveEvent* e) {
    if (!playing && state.playbuf && !droppedfile(e->mimeData()).isEmpty())
        e->acceptProposedAction();
    else
        e->ignore();
}

void KelvatonDlg::dropEvent(QDropEvent* e) {
    const QString name = droppedfile(e->mimeData());
    if (playing || !state.playbuf || name.isEmpty()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    // As a name chosen in the file dialog: the next dialog starts in its folder.
    const int slash = name.lastIndexOf('/');
    initial_dir = slash > 0 ? name.left(slash) : QString("/");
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
                           "*.[aA][mM][bB][iI])");
    if (name.isEmpty()) return name;
    const int slash = name.lastIndexOf('/');
    initial_dir = slash > 0 ? name.left(slash) : QString("/");
    return name;
}

// Opens the file and reads its header and size; the descriptor, or -1 after saying why.
int KelvatonDlg::openfile(const QString& name, SndProps* props, int* size) {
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
    } else if ((*size = sndgetsize(sndfd)) <= 0) {
        refusal = "Cannot read Soundfile size";
    }
    if (!refusal) return sndfd;
    MessageBox(refusal, caption);
    if (explain) trace(QString("\n%1\n").arg(QString::fromLocal8Bit(sferrstr())));
    sndclosefile(sndfd);
    return -1;
}

// Replaces the open file by this one with a buffer of its own; false when there is no memory
// for the buffer (then neither file stays open).
bool KelvatonDlg::takefile(int sndfd, const SndProps& props, int size) {
    playclosefile(&state);
    float* samples = AllocSamples(std::size_t(props.channels) * playframes *
                                  std::size_t(playslots(props.samplerate)));
    if (!samples) {
        MessageBox(" No Memory!", caption);
        sndclosefile(sndfd);
        clearfields(); // the fields would describe a file that is no longer open
        return false;
    }
    playreset(&state, sndfd, props, samples);
    mail.setchannels(props.channels);
    sample_count = size;
    shown_props = props;
    is_bformat = props.channelformat == sndchanbformat;
    is_ambix = ambix_mode && !is_bformat && ambixorder(props.channels) > 0;
    meters->setlabels(
        channellabels(props, static_cast<std::uint32_t>(sndgetchanmask(sndfd)), is_ambix));
    return true;
}

void KelvatonDlg::showformat(const QString& name, const SndProps& props) {
    settext(idname, name);
    length_secs =
        double(std::uint32_t(sample_count) / std::uint32_t(props.channels)) / props.samplerate;
    settext(idlength, QString::asprintf("%.2lf", length_secs));
    settext(idrate, QString::asprintf("%ld", long(props.samplerate)));
    settext(idchannels, QString::asprintf("%d", props.channels));
    static const char* const ambixlabels[] = {"", "ambiX(1st)", "ambiX(2nd)", "ambiX(3rd)"};
    settext(idformat, is_ambix ? QString(ambixlabels[ambixorder(props.channels)])
                               : streamlabel(props.channelformat, props.channels));
    if (props.channels == 4) m_decode->setChecked(is_bformat || is_ambix); // else left as it was
    enabledecode();
    state.decode = false;
}

void KelvatonDlg::enabledecode() {
    m_decode->setEnabled(state.sndfd >= 0 && state.props.channels == 4 &&
                         !m_headphones->isChecked());
}

bool KelvatonDlg::engageheadphones() {
    const bool wanted = m_headphones->isChecked() &&
                        (is_ambix || (is_bformat && fumaorder(state.props.channels) > 0));
    if (!wanted) {
        state.binaural = nullptr;
        return true;
    }
    const QString key = QString("%1/%2/%3/%4")
                            .arg(state.props.channels)
                            .arg(is_ambix)
                            .arg(state.props.samplerate)
                            .arg(hrtf_path);
    const bool fresh = !renderer || key != rendererkey;
    if (fresh) {
        auto made = std::make_unique<BinauralRenderer>();
        std::string why;
        if (!made->configure(state.props.channels, is_ambix, state.props.samplerate,
                             QFile::encodeName(hrtf_path).toStdString(), playframes, &why)) {
            MessageBox("Cannot load HRTF: " + hrtf_path + ": " + QString::fromStdString(why),
                       caption);
            return false;
        }
        renderer = std::move(made);
        rendererkey = key;
    }
    state.binaural = renderer.get(); // reset for a new stream at each Play
    return true;
}

void KelvatonDlg::showpeaks(const SndProps& props) {
    std::vector<PeakEntry> peaks(std::size_t(props.channels));
    std::uint32_t timestamp = 0;
    QString peaktext;
    if (sndreadpeaks(state.sndfd, props.channels, peaks.data(), &timestamp) == 1) {
        for (const auto& p : peaks)
            peaktext += p.value == 0.0f
                            ? QString("-inf ")
                            : QString::asprintf("%.2f ", 20.0 * std::log10(double(p.value)));
    }
    settext(idpeaks, peaktext);
}

void KelvatonDlg::OnPlay() {
    if (playing) return;
    // Never a stream or a reading thread without a file to read and a buffer to read into.
    if (state.sndfd < 0 || !state.playbuf || !state.playbuf->samples) {
        MessageBox("Cannot open Audio Device", caption);
        return;
    }
    if (!engageheadphones()) return;
    if (!audio.makeevent()) {
        trace("OnStop: failed to create Event\n");
        return;
    }
    playprepare(&state);
    meters->clearclips();
    trace(QString::asprintf("\nPlay: starting at frame %d\n", int(state.playpos.load())));
    if (is_bformat || is_ambix) state.decode = m_decode->isChecked() && !m_headphones->isChecked();
    state.ambix = is_ambix;

    const PlaySession::Failure failure = audio.open(&state, &stream_params, &pa_error);
    device = stream_params.device;
    switch (failure) {
    case PlaySession::Failure::none: break;
    case PlaySession::Failure::nodevice:
    case PlaySession::Failure::noopen: MessageBox("Cannot open Audio Device", caption); return;
    case PlaySession::Failure::nofinished:
        trace("\nplayer opened");
        MessageBox("Cannot set EOS callback", caption);
        return;
    case PlaySession::Failure::nothread:
        trace("\nplayer opened");
        trace("\nunable to create read thread");
        return;
    }
    trace("\nplayer opened");

    if (!audio.begin(&state)) {
        // Nothing was heard: the next Play starts where this one would have.
        unwindplay();
        MessageBox(readfailure(), caption);
        return;
    }
    m_decode->setEnabled(false);
    m_headphones->setEnabled(false);
    m_open->setEnabled(false);
    m_play->setEnabled(false);
    m_rewind->setEnabled(false);
    rewind_at_end = true;

    pa_error = StartStream();
    if (pa_error != paNoError) {
        MessageBox("Cannot start Audio Device", caption);
        // No callback ran and no end will be reported: back to idle as a Stop leaves it, the
        // position kept.
        unwindplay();
    }
}

void KelvatonDlg::unwindplay() {
    playing = 0;
    rewind_at_end = false;
    audio.close();
    audio.endreader();
    if (!playdrop(&state, state.startframe)) trace("\nError positioning sfile\n");
    enableidle();
    enabledecode();
}

QString KelvatonDlg::readfailure() const {
    return "Cannot read the soundfile: " + QString::fromLocal8Bit(state.readerror);
}

PaError KelvatonDlg::StartStream() { return audio.start(); }

void KelvatonDlg::closestream(const char* title, bool alwaysstop) {
    if (!stream) return;
    if (alwaysstop || !audio.stopped()) {
        pa_error = audio.stop();
        if (pa_error != paNoError) MessageBox("Cannot Stop Stream", title);
    }
    pa_error = audio.close();
    if (pa_error != paNoError) MessageBox("Cannot Close Stream", title);
}

void KelvatonDlg::enableidle() {
    m_headphones->setEnabled(true);
    m_open->setEnabled(true);
    m_play->setEnabled(pa_ready);
    m_rewind->setEnabled(true);
}

void KelvatonDlg::OnStop() {
    if (!playing) return;
    playing = 0;
    rewind_at_end = false;
    closestream("Kelvaton::OnStop", true);
    // The device plays on until the stream has stopped, then drops what it still holds: what
    // has been heard by now is where the next Play goes on.
    const double now = state.clock();
    trace("\nStream closed");
    audio.endreader();
    meters->silence();
    if (!playdrop(&state, playheard(&state, now))) trace("\nError positioning sfile\n");
    QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, state.playpos));
    enableidle();
}

void KelvatonDlg::OnReadFailed(std::uint32_t which) {
    if (which != audio.number || !playing) return;
    // Everything read before the error has been delivered: stop there, keeping the place, so
    // that Play tries again from it.
    OnStop();
    MessageBox(readfailure(), caption);
}

long KelvatonDlg::OnPlayDone(quint32 wParam, qint64) {
    if (wParam != audio.number) return 1; // the end of an earlier playback ends nothing now
    trace("\nPlayback completed\n");
    trace(QString::asprintf("\nbuffers_to_play = %d, buffers_played = %d",
                            int(state.buffers_to_play.load()), int(state.buffers_played.load())));
    playing = 0;
    closestream("Kelvaton::OnPlayDone", false);
    audio.endreader();
    meters->silence();
    // Decoding concerns four-channel files only, as Open set the box.
    enabledecode();
    if (rewind_at_end) {
        trace("\nrewinding file");
        rewind();
    }
    enableidle();
    return 1;
}

void KelvatonDlg::rewind() {
    if (!playrewind(&state)) trace("\nError rewinding sfile\n");
    QCoreApplication::postEvent(this, new PostedMessage(WM_PLAYBACK_POS, 0));
}

void KelvatonDlg::OnRewind() {
    if (playing) return;
    rewind();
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
    if ((id & 0xFFF0) == idmabout) OnAbout();
}

void KelvatonDlg::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction(aboutentry, this, [this] { OnSysCommand(idmabout, 0); });
    QAction* ambix = menu.addAction("Plain 4/9/16-channel files are ambiX");
    ambix->setCheckable(true);
    ambix->setChecked(ambix_mode);
    connect(ambix, &QAction::toggled, this, [this](bool on) { ambix_mode = on; });
    menu.exec(e->globalPos());
}

void KelvatonDlg::OnOK() {
    OnStop();
    audiosleep(500);
    accept();
}

void KelvatonDlg::OnClose() {
    OnStop();
    audiosleep(500);
}

void KelvatonDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    QDialog::closeEvent(e);
}

void KelvatonDlg::reject() {
    OnStop(); // Escape: playback stops before the window and its buffers go
    QDialog::reject();
}
