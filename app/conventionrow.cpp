/*
 * Turns verdicts about a B-format file's levels into one line of text and, at times, a button.
 * Opening a file sets the convention to measure against; verdicts then come from a two-second
 * probe of a plain file, the running estimate during playback, or a reading of the whole file. All
 * three end in show, which makes the label and the button when first needed and reuses them after.
 * A whole-file verdict silences the running estimate until a file is opened or closed. Pressing
 * the button only calls back a function given at construction.
 */
#include "app/conventionrow.h"

#include "app/dialogtemplate.h"
#include "app/progress.h"

#include <QLabel>
#include <QPushButton>

ConventionRow::ConventionRow(QWidget* w, session::Session& p,
                             std::function<void(field::Convention)> t,
                             std::function<session::Plan(bool)> plan, std::function<void()> a)
    : window(w), core(p), planof(std::move(plan)), take(std::move(t)), asambix(std::move(a)) {}

// In dialog units: 12 for one line of text, 21 for two, 0 while the label is missing or hidden.
int ConventionRow::height() const { return said && said->isVisibleTo(window) ? 3 + 9 * lines : 0; }

void ConventionRow::place(int y) {
    const bool button = taking && taking->isVisibleTo(window);
    // The label ends at 335 to clear the button at 340; without a button it runs to 410, the
    // button's right edge.
    if (said)
        said->setGeometry(dialogunits(window->font(), 7, y + 2, button ? 328 : 403, 9 * lines));
    if (taking) taking->setGeometry(dialogunits(window->font(), 340, y + 1, 70, 11));
}

void ConventionRow::fileopened(const session::FileFacts& f) {
    // 0 makes heard, showwhole and checkwhole return at once.
    channels = f.order > 0 ? f.props.channels : 0;
    assumed = f.layout == field::Layout::fuma ? field::Convention::fuma : field::Convention::sn3d;
    taken = f.taken;
    whole = false;
    show({}, {}, assumed);
    if (const int order = core.ambixcandidate()) lookforambix(order);
}

void ConventionRow::lookforambix(int order) {
    const std::string name = core.filename();
    const int count = core.file().props.channels;
    // Two seconds say it as well as the whole file, in a moment.
    const std::int64_t frames = std::int64_t(core.file().props.samplerate) * 2;
    // Held by both lambdas, so the verdict the job writes is still there when its end is handled.
    auto verdict = std::make_shared<field::ConventionVerdict>();
    core.run(
        "",
        [name, count, frames, verdict](const session::Progress& progress, std::string* why) {
            return field::conventionoffile(name, count, field::Layout::ambix, {}, verdict.get(),
                                           why, progress, frames);
        },
        [this, name, order, verdict](const session::JobEnd& end) {
            // Another file may be open by the time the job ends; a verdict for the earlier one is
            // dropped.
            if (end.ok && core.filename() == name && core.ambixcandidate() == order &&
                verdict->known && verdict->convention == field::Convention::sn3d)
                offerambix(order, *verdict);
        });
}

void ConventionRow::offerambix(int order, const field::ConventionVerdict& v) {
    // Indexed by the order itself, so order must be 1 to 7.
    static const char* const nth[] = {"", "1st", "2nd", "3rd", "4th", "5th", "6th", "7th"};
    show(QString("Its levels look like ambiX (SN3D): first order %1x W, read in ACN's order")
             .arg(v.firstorder, 0, 'f', 2),
         {}, assumed);
    if (!taking) {
        taking = new QPushButton(window);
        QObject::connect(taking, &QPushButton::clicked, window, [this] { pressed(); });
    }
    // Set after show, which resets it to false and may hide the button.
    offeringambix = true;
    taking->setText(QString("Play as ambiX (%1 order)").arg(nth[order]));
    taking->setToolTip("Plays this file as ambiX from now on, and takes plain files of a whole "
                       "order's channels as ambiX from now on (the right-click menu's choice)");
    taking->show();
    window->update();
}

void ConventionRow::fileclosed() {
    channels = 0;
    whole = false;
    show({}, {}, assumed);
}

void ConventionRow::show(const QString& text, const field::ConventionVerdict& v,
                         field::Convention against) {
    // Only whether a remap exists for this channel count matters here; the remap itself is not
    // used.
    field::AdmHoa remap;
    const bool offer = !text.isEmpty() && v.known && v.convention != against &&
                       field::conventionremap(v.convention, channels, &remap);
    if (text.isEmpty()) {
        if (said) said->hide();
    } else {
        // Made at the first disagreement: until then the window is as it always was.
        if (!said) {
            said = new QLabel(window);
            said->setProperty("kelvatonfield", true);
            said->setAccessibleName("Convention");
            said->setWordWrap(true);
        }
        said->setText(text);
        said->show();
    }
    // A verdict that also finds another channel order gets room for a second line, which height
    // and place then use.
    lines = v.otherorder && v.known && v.convention != against ? 2 : 1;
    if (offer && !taking) {
        taking = new QPushButton(window);
        QObject::connect(taking, &QPushButton::clicked, window, [this] { pressed(); });
    }
    offeringambix = false;
    if (offer) {
        offered = v.convention;
        taking->setText(QString("Play as ") + field::conventionname(v.convention));
        taking->show();
    } else if (taking) {
        taking->hide();
    }
}

void ConventionRow::pressed() {
    // One button serves both offers, so the flag is read at the click, not when the button was
    // connected.
    if (offeringambix)
        asambix();
    else
        take(offered);
}

// True tells the caller that the layout must change; new text of the same height, with the button
// as it was, gives false.
bool ConventionRow::heard() {
    if (!channels || whole) return false; // the whole file's verdict stands
    const int before = height();
    const bool button = taking && taking->isVisibleTo(window);
    const field::ConventionVerdict v = core.convention();
    const QString text = QString::fromStdString(field::conventionwarning(v, assumed));
    if (said && text == said->text() && said->isVisibleTo(window) == !text.isEmpty()) return false;
    show(text, v, assumed);
    return height() != before || button != (taking && taking->isVisibleTo(window));
}

void ConventionRow::showwhole(const field::ConventionVerdict& v, field::Convention against) {
    if (!channels) return;
    // From here heard returns early, so position reports cannot overwrite this verdict.
    whole = true;
    show(QString::fromStdString(field::conventionsaying(v, against)), v, against);
}

void ConventionRow::checkwhole(Prompts& prompts) {
    if (!channels || core.playing()) return;
    // Read as it plays (its ADM's remap first), but a file the user took a convention for is
    // measured against that convention, in its channel order.
    field::ChainSetup setup = planof(false).setup;
    field::Convention against = assumed;
    if (taken) {
        against = *taken;
        setup.layout =
            against == field::Convention::fuma ? field::Layout::fuma : field::Layout::ambix;
        setup.adm = {};
    }
    field::ConventionVerdict v;
    bool ok = false;
    std::string why;
    const bool cancelled = underprogress(
        window, "Reading the levels of the whole file...", [&](const Progress& progress) {
            // The 0 stands where lookforambix passes its two seconds of frames: here there is no
            // such limit.
            ok = field::conventionoffile(core.filename(), setup.channels, setup.layout, setup.adm,
                                         &v, &why, progress, 0, &setup.aformat);
        });
    if (ok)
        showwhole(v, against);
    else if (!cancelled)
        prompts.message("Cannot read the levels: " + QString::fromStdString(why), caption);
}
