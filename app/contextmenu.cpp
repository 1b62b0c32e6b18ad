/*
 * Builds the window's context menu from the present state of the session, and holds the dialogs
 * and helpers for the headphone EQ and the A-format setting. The menu is made anew each time it is
 * shown, so its ticks, names and greyed entries are read from the session at that moment and are
 * never updated in place. Nearly all entries only call a function in MenuActions, which does the
 * work; the tracker's inversions are written straight to the session. Entries that must not change
 * during playback are disabled while it runs.
 */
#include "app/contextmenu.h"

#include "app/opener.h"
#include "app/row.h"
#include "field/binaural.h"
#include "session/recent.h"
#include "session/settings.h"

#include "field/aformat.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

// An unknown word gives an empty text and no error. Some texts hold a place for a number or a
// name, which the caller fills with arg().
QString menutext(const char* choice) {
    const session::ChoiceInfo* info = session::choiceinfo(choice);
    return info ? QString::fromUtf8(info->menu) : QString();
}

// eq is both input and output: the file in use decides the folder the dialog opens in, and the
// chosen one replaces it. Cancelling leaves eq and the settings as they were.
void chooseheadphoneeq(Prompts& prompts, std::string* eq, bool remember) {
    const QString now = namefrombytes(QByteArray::fromStdString(*eq));
    const QString dir = now.isEmpty() ? QString() : QFileInfo(now).absolutePath();
    const QString name = prompts.openname("Headphone EQ", dir,
                                          "Soundfiles (*.wav *.aif *.aiff *.aifc);;All files (*)");
    if (name.isEmpty()) return;
    *eq = bytesfromname(name).toStdString();
    if (remember) session::remember("headphoneeq", name.toLocal8Bit().toStdString());
}

// The setting is removed and not stored as an empty name; without remember it stays, and only the
// value in use is cleared.
void clearheadphoneeq(std::string* eq, bool remember) {
    eq->clear();
    if (remember) session::forget("headphoneeq");
}

// Asks for a capsule radius or a calibration file and returns the setting as one string: "tetra:"
// with the radius, the path of the file, or nothing when the dialog is cancelled.
std::string askaformat(QWidget* window, Prompts& prompts, const std::string& now) {
    double radius = 0;
    // The radius in use is offered again. When now is empty, names a calibration file or gives a
    // radius that is not above zero, the field starts at 14.7.
    if (!field::aformatradius(now, &radius) || radius <= 0) radius = 14.7;
    QDialog dialog(window);
    dialog.setWindowTitle("A-format (tetrahedral)");
    auto* form = new QFormLayout(&dialog);
    form->addRow(new QLabel("Four-channel files are read as the capsules of a tetrahedral\n"
                            "microphone (front-left-up, front-right-down, back-left-down,\n"
                            "back-right-up) and made into B-format."));
    auto* mm = new QDoubleSpinBox(&dialog);
    // Range and decimals are set before the value, because a spin box fits the value to them as it
    // is set: a radius of 150 becomes 100.
    mm->setRange(1, 100);
    mm->setDecimals(1);
    mm->setSuffix(" mm");
    mm->setValue(radius);
    mm->setAccessibleName("Capsule radius");
    form->addRow("Capsule &radius:", mm);
    // Filled by the button's handler while exec() runs, so it stands outside the handler and is
    // read after the dialog has closed.
    std::string chosen;
    auto* file = new QPushButton("&Calibration file...", &dialog);
    // Counting from 0, the 16 channels are 4 outputs of 4 capsules each: capsule 2 into ACN 1 is
    // channel 4 x 1 + 2 = 6.
    file->setToolTip("A 16-channel FIR soundfile: channel 4 x o + i filters capsule i into ACN o");
    form->addRow(file);
    QObject::connect(file, &QPushButton::clicked, &dialog, [&] {
        const QString name = prompts.openname(
            "Calibration file", QString(), "Soundfiles (*.wav *.aif *.aiff *.aifc);;All files (*)");
        // Cancelling the file dialog returns to this one, where a radius can still be set.
        // Choosing a file closes both, and the file then wins over the radius.
        if (name.isEmpty()) return;
        chosen = bytesfromname(name).toStdString();
        dialog.accept();
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return {};
    if (!chosen.empty()) return chosen;
    // QString::number writes a decimal point whatever the user's locale, so the string reads the
    // same everywhere, as in "tetra:14.7".
    return "tetra:" + QString::number(mm->value(), 'f', 1).toStdString();
}

// The handlers hold act and core by reference, so both must live until exec() at the end returns.
// Strings made in a loop or a block are captured by value, since they are gone before the user
// clicks.
void showcontextmenu(QWidget* window, QPoint at, session::Session& core, bool ambix, bool audio,
                     const QString& eq, const double* normalizing, double target,
                     const MenuActions& act) {
    // Lives on the stack: leaving the function destroys the menu with its submenus and actions,
    // and their connections go with them.
    QMenu menu(window);
    menu.addAction("&About kelvaton...", window, [&act] { act.about(); }); // string 101
    // The files opened lately, from the desktop's list.
    QMenu* recent = menu.addMenu("Open Recent");
    for (const std::string& r : session::recentfiles(10)) {
        const QString name = namefrombytes(QByteArray::fromStdString(r));
        QAction* a = recent->addAction(QFileInfo(name).fileName(), window,
                                       [&act, name] { act.openrecent(name); });
        a->setToolTip(name);
    }
    recent->setEnabled(!recent->isEmpty());
    QAction* resume = menu.addAction(menutext("resume"));
    resume->setCheckable(true);
    // Ticked before toggled is connected. setChecked() emits that signal too, so the other order
    // would call the action merely by opening the menu. The same order is kept for each toggled
    // entry below.
    resume->setChecked(core.choices().resume);
    QObject::connect(resume, &QAction::toggled, window, [&act](bool on) { act.setresume(on); });
    QAction* plain = menu.addAction(menutext("ambix"));
    plain->setCheckable(true);
    plain->setChecked(ambix);
    QObject::connect(plain, &QAction::toggled, window, [&act](bool on) { act.setambix(on); });
    QAction* aformat = menu.addAction(menutext("aformat"));
    aformat->setCheckable(true);
    aformat->setChecked(!core.choices().aformat.empty());
    if (!core.choices().aformat.empty())
        aformat->setToolTip(QString::fromStdString(core.choices().aformat));
    QObject::connect(aformat, &QAction::toggled, window, [&act](bool on) { act.setaformat(on); });
    // The room: near-field compensation, and the speakers' bass to the subwoofers.
    QAction* nfc = menu.addAction(menutext("nfc"));
    nfc->setCheckable(true);
    nfc->setChecked(core.choices().nfc);
    nfc->setEnabled(!core.playing());
    QObject::connect(nfc, &QAction::toggled, window, [&act](bool on) { act.setnfc(on); });
    const double hz = core.choices().subcrossover;
    // When the crossover is off the text offers 80 as the frequency; when it is on, at 120 for
    // example, it shows 120.
    QAction* subs = menu.addAction(menutext("subcrossover").arg(hz > 0 ? hz : 80));
    subs->setCheckable(true);
    subs->setChecked(hz > 0);
    subs->setEnabled(!core.playing());
    QObject::connect(subs, &QAction::toggled, window, [&act](bool on) { act.setsubwoofers(on); });
    // The output device: the default, or one the audio library offers, by name.
    const QString current = QString::fromStdString(core.device());
    QMenu* devices = menu.addMenu(menutext("device"));
    QAction* standard = devices->addAction("Default");
    standard->setCheckable(true);
    standard->setChecked(current.isEmpty());
    // triggered fires only when the user picks the entry, not from setChecked(), and also when the
    // entry already ticked is picked again.
    QObject::connect(standard, &QAction::triggered, window, [&act] { act.usedevice({}); });
    // The library is asked for its devices only when audio is available and nothing is playing;
    // otherwise the submenu holds just the default and JACK.
    if (audio && !core.playing()) {
        for (const auto& d : session::devices()) {
            const QString name = QString::fromStdString(d.name);
            QAction* a = devices->addAction(QString("%1 (%2, %3 channels)")
                                                .arg(name, QString::fromStdString(d.hostapi))
                                                .arg(d.channels));
            a->setCheckable(true);
            a->setChecked(name == current);
            QObject::connect(a, &QAction::triggered, window, [&act, name] { act.usedevice(name); });
        }
    }
    // Or a JACK client of its own, beside the devices.
    devices->addSeparator();
    QAction* jack = devices->addAction(
        QString("%1 (as %2)")
            .arg(menutext("jack"), QString::fromStdString(core.choices().jackname)));
    jack->setCheckable(true);
    jack->setChecked(core.choices().jack);
    jack->setToolTip("Ports named by what they carry, connected to the system's playback ports");
    QObject::connect(jack, &QAction::toggled, window, [&act](bool on) { act.setjack(on); });
    devices->setEnabled(!core.playing());
    // Taken at the next Play with Headphones.
    QMenu* equalising = menu.addMenu(menutext("headphoneeq"));
    QAction* none = equalising->addAction("None");
    none->setCheckable(true);
    none->setChecked(eq.isEmpty());
    QObject::connect(none, &QAction::triggered, window, [&act] { act.cleareq(); });
    if (!eq.isEmpty()) {
        // Shows which file is in use. It is disabled because picking it would change nothing;
        // another file comes in through the entry below.
        QAction* current = equalising->addAction(QFileInfo(eq).fileName());
        current->setCheckable(true);
        current->setChecked(true);
        current->setEnabled(false);
    }
    equalising->addAction("Choose a file...", window, [&act] { act.chooseeq(); });
    // The head-related set for headphones: the ones installed with libmysofa, or any file.
    QMenu* sets = menu.addMenu(menutext("hrtf"));
    const QString chosen = namefrombytes(QByteArray::fromStdString(core.choices().hrtf));
    // canonicalFilePath() follows a symbolic link, so the brackets name the real file behind the
    // default and not the link.
    QAction* standardset = sets->addAction(
        "Default (" + QFileInfo(QString(field::defaulthrtf)).canonicalFilePath().section('/', -1) +
        ")");
    standardset->setCheckable(true);
    standardset->setChecked(chosen.isEmpty());
    QObject::connect(standardset, &QAction::triggered, window, [&act] { act.usehrtf({}); });
    const QDir installed(QFileInfo(QString(field::defaulthrtf)).absolutePath());
    for (const QFileInfo& f : installed.entryInfoList({"*.sofa"}, QDir::Files, QDir::Name)) {
        if (f.isSymLink()) continue; // the default's other name
        const QString path = f.absoluteFilePath();
        QAction* a = sets->addAction(f.fileName(), window, [&act, path] { act.usehrtf(path); });
        a->setCheckable(true);
        a->setChecked(path == chosen);
    }
    // A set from outside the installed folder is not in the list above and gets a ticked entry of
    // its own. The added slash makes the folder match whole: a file in "/sets/sofa-old" does not
    // count as one in "/sets/sofa".
    if (!chosen.isEmpty() && !chosen.startsWith(installed.absolutePath() + "/")) {
        QAction* own = sets->addAction(QFileInfo(chosen).fileName());
        own->setCheckable(true);
        own->setChecked(true);
        own->setEnabled(false);
    }
    sets->addAction("Choose a SOFA file...", window, [&act] { act.choosehrtf(); });
    // How decoders are designed from layouts, for the layout in use and those chosen next.
    QMenu* methods = menu.addMenu(menutext("design"));
    const QString method = QString::fromStdString(core.choices().design);
    const std::pair<const char*, const char*> designs[] = {
        {"allrad", "AllRAD"},
        {"allrad-spread", "AllRAD, imaginary speakers spread to their neighbours"},
        {"epad", "EPAD (energy-preserving)"},
        {"sad", "SAD (sampling)"}};
    // The first of each pair is the word kept in the choices and handed to setdesign(), the second
    // is what the user reads. The tick compares the word, so a text can be reworded freely.
    for (const auto& [word, text] : designs) {
        const QString w = word;
        QAction* a = methods->addAction(text, window, [&act, w] { act.setdesign(w); });
        a->setCheckable(true);
        a->setChecked(w == method);
    }
    // One gain for the whole file at the next Play, kept below -1 dBTP.
    QAction* level = menu.addAction(menutext("normalize").arg(target));
    level->setCheckable(true);
    // Only whether there is a pointer counts here, null meaning off; the gain behind it is not
    // read.
    level->setChecked(normalizing != nullptr);
    QObject::connect(level, &QAction::toggled, window, [&act](bool on) { act.setnormalize(on); });
    // Between playbacks, for B-format files.
    QAction* exporting = menu.addAction("Export...", window, [&act] { act.exportfile(); });
    // The order matters: core.file() is asked for its layout only once a file is known to be open.
    exporting->setEnabled(core.status().fileopen && !core.playing() &&
                          core.file().layout != field::Layout::plain);
    QAction* checking = menu.addAction("Check the convention over the whole file", window,
                                       [&act] { act.checkconvention(); });
    // Tied to the export entry, so a change to its condition changes this one too.
    checking->setEnabled(exporting->isEnabled());
    // While decoding to a layout's design.
    QAction* saving =
        menu.addAction("Save the designed decoder...", window, [&act] { act.savedesign(); });
    saving->setEnabled(core.design() != nullptr);
    menu.addSeparator();
    menu.addAction(menutext("oscport"), window, [&act] { act.askoscport(); });
    const char* names[3] = {"Invert the tracker's yaw", "Invert the tracker's pitch",
                            "Invert the tracker's roll"};
    const session::Inversion now = core.inversion();
    const bool inverted[3] = {now.yaw, now.pitch, now.roll};
    for (int i = 0; i < 3; ++i) {
        QAction* a = menu.addAction(names[i]);
        a->setCheckable(true);
        a->setChecked(inverted[i]);
        // Reads the inversion again at the click, changes the one axis and writes all three back,
        // so the other two keep their state. i is captured by value because the loop has moved on
        // by then.
        QObject::connect(a, &QAction::toggled, window, [&core, i](bool on) {
            session::Inversion inv = core.inversion();
            (i == 0 ? inv.yaw : i == 1 ? inv.pitch : inv.roll) = on;
            core.setinversion(inv);
        });
    }
    // Blocks until the menu is closed, and the handler of the chosen entry runs within this call,
    // while the menu and the captured references still exist.
    menu.exec(at);
}
