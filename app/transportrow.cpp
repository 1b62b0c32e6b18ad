#include "app/transportrow.h"

#include "app/contextmenu.h"
#include "app/dialogtemplate.h"
#include "app/formattext.h"

#include <QCheckBox>
#include <QLabel>
#include <QShortcut>
#include <QSlider>

#include <algorithm>

namespace {
constexpr int places = 1000; // the slider's range
// Shown over the slider.
const char* const playerkeys =
    "Click, drag or use the arrow keys to go elsewhere in the file.\n"
    "Shift+Left or Right, anywhere in the window: 5 seconds back or on; Ctrl+Left or Right: a "
    "minute.\n"
    "Ctrl+P or the Play/Pause key: play or stop. Home: back to the start while stopped.";
} // namespace

TransportRow::TransportRow(QWidget* w, QSlider* s, session::Session& p, Prompts& ask)
    : window(w), slider(s), core(p), prompts(ask) {
    const QFont font = window->font();
    // Loop sits above Decode and may be changed while playing.
    loopbox = new QCheckBox(menutext("loop"), window);
    loopbox->setLayoutDirection(Qt::RightToLeft);
    loopbox->setGeometry(dialogunits(font, 330, 44, 59, 9));
    loopbox->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(loopbox, &QCheckBox::toggled, window, [this](bool on) { core.setloop(on); });
    // The time, under the slider's right end; a screen reader hears it as "Time".
    time = new QLabel(window);
    time->setProperty("kelvatonfield", true);
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time->setGeometry(dialogunits(font, 250, 116, 160, 10));
    time->setAccessibleName("Time");
    // Moved by the user (a click, a key, an assistive tool setting the value, the end of a drag),
    // not by a position report.
    QObject::connect(slider, &QSlider::valueChanged, window, [this](int value) {
        if (!showing && !slider->isSliderDown()) seekto(value);
    });
    QObject::connect(slider, &QSlider::sliderReleased, window, [this] { seekto(slider->value()); });
    slider->setToolTip(playerkeys);
    // The steps other players take, from anywhere in the window; a field that takes these keys
    // itself (word by word in a number being typed) keeps them.
    const std::pair<QKeySequence, double> steps[] = {{QKeySequence(Qt::SHIFT | Qt::Key_Left), -5},
                                                     {QKeySequence(Qt::SHIFT | Qt::Key_Right), 5},
                                                     {QKeySequence(Qt::CTRL | Qt::Key_Left), -60},
                                                     {QKeySequence(Qt::CTRL | Qt::Key_Right), 60}};
    for (const auto& [key, seconds] : steps)
        QObject::connect(new QShortcut(key, window), &QShortcut::activated, window,
                         [this, s = seconds] { step(s); });
}

void TransportRow::step(double seconds) {
    const session::FileFacts& f = core.file();
    if (!core.status().fileopen || f.props.samplerate <= 0) return;
    const double now = double(core.status().position) / double(f.props.samplerate);
    core.seekseconds(std::clamp(now + seconds, 0.0, f.seconds));
    show(core.status().position);
}

void TransportRow::fileopened(const session::FileFacts&) { showtime(0); }
void TransportRow::fileclosed() { time->clear(); }

void TransportRow::show(std::int64_t frame) {
    // While the user holds the slider, reports do not pull it from under the mouse.
    if (!slider->isSliderDown()) {
        showing = true;
        slider->setValue(core.placeof(frame, places));
        showing = false;
    }
    showtime(frame);
}

void TransportRow::showtime(std::int64_t frame) {
    const session::FileFacts& f = core.file();
    if (!core.status().fileopen || f.props.samplerate <= 0 || f.seconds <= 0) {
        time->clear();
        return;
    }
    time->setText(timetext(std::min(double(frame) / f.props.samplerate, f.seconds), f.seconds));
}

void TransportRow::seekto(int value) {
    if (!core.status().fileopen || core.file().props.samplerate <= 0) return;
    core.seek(core.frameofplace(value, places));
    showtime(core.status().position);
}

void TransportRow::seektime(double seconds) {
    const double length = core.file().seconds;
    if (seconds > length) {
        prompts.message(
            QString("--start %1 is past the end of the file (%2 s): it opens at its start")
                .arg(seconds)
                .arg(lengthtext(length)),
            caption);
        return;
    }
    core.seekseconds(seconds);
    show(core.status().position);
}
