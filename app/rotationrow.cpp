/*
 * Lets the user turn the sound field by three angle boxes and shows whether a head tracker is
 * heard. A change in a box sends all three angles to the session, and setrotation() goes through
 * the same boxes, so they and the scene agree. The session holds the state of file and tracker:
 * enable() and showtracker() read it afresh, and have to be called after anything here that
 * changes it. A timer repeats showtracker() because the age of the last message grows without any
 * event.
 */
#include "app/rotationrow.h"

#include "session/settings.h"

#include "app/dialogtemplate.h"
#include "field/rotation.h"

#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
// Left edges of the labels in dialog units. place() puts each box 19 further right and 38 wide:
// Yaw's runs from 63 to 101, clear of Pitch's label at 104.
const struct {
    const char* name;
    int x;
} axes[] = {{"Yaw", 44}, {"Pitch", 104}, {"Roll", 166}};
} // namespace

RotationRow::RotationRow(QWidget* w, session::Session& p, Prompts& ask)
    : window(w), core(p), prompts(ask) {
    title = new QLabel("Rotation:", window);
    for (int i = 0; i < 3; ++i) {
        labels[i] = new QLabel(axes[i].name, window);
        auto* box = new QDoubleSpinBox(window);
        box->setRange(-180, 180);
        box->setDecimals(1);
        box->setSingleStep(5);
        // Stepping up from 180 goes round to -180, so a turn can be carried on past the rear.
        box->setWrapping(true);
        box->setSuffix(QString::fromUtf8("°"));
        box->setAccessibleName(axes[i].name);
        box->setToolTip(QString("%1 of the sound field, degrees: %2; type a number and press "
                                "Return, or use the arrows")
                            .arg(axes[i].name)
                            .arg(i == 0   ? "+ turns a source in front to the left"
                                 : i == 1 ? "+ raises a source in front"
                                          : "+ raises the left side"));
        labels[i]->setBuddy(box);
        // turnscene() reads all three boxes, and the later ones do not exist yet during this loop,
        // so nothing after this connection may change a value before the loop is done.
        QObject::connect(box, &QDoubleSpinBox::valueChanged, window, [this] { turnscene(); });
        if (i > 0) QWidget::setTabOrder(boxes[i - 1], box);
        boxes[i] = box;
    }
    recentre = new QPushButton("Recentre", window);
    recentre->setToolTip("The head tracker's orientation now becomes straight ahead");
    QObject::connect(recentre, &QPushButton::clicked, window, [this] { core.recentre(); });
    QWidget::setTabOrder(boxes[2], recentre);
    tracker = new QLabel(window);
    tracker->setProperty("kelvatonfield", true);
    tracker->setAccessibleName("Head tracker");
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [this] { showtracker(); });
    timer->start(500);
    enable();
    showtracker();
}

QWidget* RotationRow::first() const { return boxes[0]; }
QWidget* RotationRow::last() const { return recentre; }

// The row's height of 14 is a gap of 2 and controls of 12. Labels are 8 high and sit 2 lower than
// the boxes, which centres them.
void RotationRow::place(int y) {
    const QFont font = window->font();
    y += 2;
    title->setGeometry(dialogunits(font, 7, y + 2, 34, 8));
    for (int i = 0; i < 3; ++i) {
        labels[i]->setGeometry(dialogunits(font, axes[i].x, y + 2, 18, 8));
        boxes[i]->setGeometry(dialogunits(font, axes[i].x + 19, y, 38, 12));
    }
    recentre->setGeometry(dialogunits(font, 228, y, 44, 12));
    tracker->setGeometry(dialogunits(font, 276, y + 2, 134, 8));
}

void RotationRow::fileopened(const session::FileFacts&) { enable(); }

// Recentre is left alone, since it depends on the tracker listening and not on a file.
void RotationRow::fileclosed() {
    for (QDoubleSpinBox* box : boxes) box->setEnabled(false);
}

void RotationRow::turnscene() {
    core.turnscene(boxes[0]->value(), boxes[1]->value(), boxes[2]->value());
}

// Each box that changes already calls turnscene(), with the later boxes still at their old values.
// The call at the end covers the case where no box changes and no signal comes. The scene gets the
// boxes' values, rounded to one decimal.
void RotationRow::setrotation(double yaw, double pitch, double roll) {
    field::wrapangles(&yaw, &pitch, &roll); // within the boxes' ranges, the same orientation
    boxes[0]->setValue(yaw);
    boxes[1]->setValue(pitch);
    boxes[2]->setValue(roll);
    turnscene();
}

void RotationRow::enable() {
    const bool on = core.status().turnable;
    for (QDoubleSpinBox* box : boxes) box->setEnabled(on);
    recentre->setEnabled(core.tracker().listening);
}

bool RotationRow::listenosc(int port, const QString& at) {
    // Kept even if listening fails, so that askoscport() tries its port on the same address.
    address = at;
    std::string why;
    const bool ok = core.listen(port, at.toStdString(), &why);
    if (!ok)
        prompts.message(QString("Cannot listen for a head tracker on %1 port %2: %3")
                            .arg(at)
                            .arg(port)
                            .arg(QString::fromStdString(why)),
                        caption);
    enable();
    showtracker();
    return ok;
}

void RotationRow::askoscport() {
    bool ok = false;
    const int port = QInputDialog::getInt(window, caption, "UDP port of the head tracker (0: off):",
                                          session::rememberedport(9000), 0, 65535, 1, &ok);
    if (!ok) return;
    // Stored before listening is tried, so a port that fails is remembered too, as is 0 for off.
    session::remember("oscport", port);
    if (port == 0) {
        core.stoplistening();
        enable();
        showtracker();
        return;
    }
    listenosc(port, address);
}

void RotationRow::showtracker() {
    const session::TrackerStatus t = core.tracker();
    QString text = "Head tracker: off";
    if (t.listening)
        text =
            QString("Head tracker: port %1, ").arg(t.port) +
            (t.secondssince < 0 ? QString("no message yet")
                                : QString("last message %1 s ago").arg(t.secondssince, 0, 'f', 1));
    // Runs twice a second, so the label is touched only when its words change.
    if (tracker->text() != text) tracker->setText(text);
}
