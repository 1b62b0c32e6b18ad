/*
 * Gives the window a volume slider, a mute box and a button that opens the menu, and passes the
 * volume on to the session core. A user's change and a call to set both end in apply, which sends
 * volume and mute together, refreshes the dB text and, if remembering is on, stores both settings.
 */
#include "app/volumerow.h"

#include "app/dialogtemplate.h"
#include "session/settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {
const char* const tip = "The volume you listen at, in dB below the file's level: at 0 dB the "
                        "samples go out exactly as they are. Mute silences the output.";
} // namespace

VolumeRow::VolumeRow(QWidget* w, session::Session& c, std::function<void(QPoint)> showmenu)
    : window(w), core(c) {
    title = new QLabel(QString::fromUtf8(session::choiceinfo("volume")->menu) + ":", window);
    level = new QSlider(Qt::Horizontal, window);
    // In tenths of a dB: -600 is -60 dB, an arrow key moves 0.5 dB and a page step 6 dB.
    level->setRange(-600, 0);
    level->setSingleStep(5);
    level->setPageStep(60);
    level->setValue(0);
    level->setAccessibleName("Volume");
    level->setToolTip(tip);
    level->setFocusPolicy(Qt::StrongFocus);
    title->setBuddy(level);
    shown = new QLabel(window);
    shown->setProperty("kelvatonfield", true);
    shown->setAccessibleName("Volume in dB");
    mute = new QCheckBox(QString::fromUtf8(session::choiceinfo("mute")->menu), window);
    mute->setLayoutDirection(Qt::RightToLeft); // text left of the box, as the template's
    mute->setToolTip(tip);
    mute->setFocusPolicy(Qt::StrongFocus);
    QWidget::setTabOrder(level, mute);
    morebutton = new QPushButton("More...", window);
    morebutton->setAccessibleName("More");
    morebutton->setToolTip("Everything the right-click menu has: ambiX files, the output device, "
                           "the headphone EQ, Normalize, Export, the convention check, the "
                           "designed decoder and the head tracker");
    morebutton->setFocusPolicy(Qt::StrongFocus);
    QWidget::setTabOrder(mute, morebutton);
    // The lambdas capture this while their connections last as long as the window, so the row must
    // outlive the signals of its widgets.
    QObject::connect(morebutton, &QPushButton::clicked, window, [this, showmenu] {
        showmenu(morebutton->mapToGlobal(QPoint(0, morebutton->height())));
    });
    QObject::connect(level, &QSlider::valueChanged, window, [this](int tenths) {
        db = tenths / 10.0;
        apply();
    });
    QObject::connect(mute, &QCheckBox::toggled, window, [this] { apply(); });
    set(0, false, false);
}

void VolumeRow::place(int y) {
    const QFont font = window->font();
    title->setGeometry(dialogunits(font, 7, y + 3, 34, 8));
    level->setGeometry(dialogunits(font, 42, y + 1, 150, 12));
    shown->setGeometry(dialogunits(font, 196, y + 3, 40, 8));
    mute->setGeometry(dialogunits(font, 240, y + 3, 40, 10));
    morebutton->setGeometry(dialogunits(font, 358, y + 1, 52, 12));
}

void VolumeRow::set(double value, bool muted, bool remember) {
    // NaN would pass through clamp, so anything not finite becomes 0 dB, minus infinity included.
    db = std::isfinite(value) ? std::clamp(value, -60.0, 0.0) : 0.0;
    {
        // The slider shows tenths; the value given (-6.02, say) is the one applied.
        const QSignalBlocker quiet(level), quietmute(mute);
        // With -6.02 the slider goes to -60; were its signal not blocked, the handler would
        // overwrite db with -6.0.
        level->setValue(int(std::lround(db * 10)));
        mute->setChecked(muted);
    }
    // Off during apply, so that a value given by the caller is not itself stored; only later
    // changes are.
    remembering = false;
    apply();
    remembering = remember;
}

void VolumeRow::apply() {
    core.setvolume(db, mute->isChecked());
    shown->setText(QString::asprintf("%.1f dB", db));
    // Muting leaves db alone, so unmuting returns to the same volume.
    if (!remembering) return;
    session::remember("volume", db);
    session::remember("mute", mute->isChecked() ? 1 : 0);
}
