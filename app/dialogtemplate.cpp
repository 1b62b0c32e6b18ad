/*
 * Turns tables of control positions into Qt widgets, scaled by the dialog font's metrics.
 * buildcontrols() walks a table: makecontrol() picks the widget for each row, place() gives it its
 * rectangle and id, and those that take the focus are chained in table order. A second pass
 * restacks the widgets by position, so the tab order and the reading order can differ. The caller
 * gets them back in a map keyed by control id.
 */
#include "app/dialogtemplate.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <vector>

// Dialog template 100, the About box.
const TemplateItem abouttemplate[] = {
    {-1, 11, 10, 21, 20}, {-2, 40, 10, 119, 8}, {idclose, 178, 7, 50, 14}};

// Dialog template 102, in creation (and tab) order.
const TemplateItem maintemplate[] = {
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
// Counted here because the header declares the array without a size, so other files cannot work it
// out.
const int maintemplatesize = int(std::size(maintemplate));

QFont dialogfont() { return QFont("MS Sans Serif", 8); }

int averagecharwidth(const QFont& font) {
    // As dialog managers measure it: the alphabet's width over its 52 letters, rounded up.
    QFontMetrics fm(font);
    int total = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Adding 51 before dividing rounds up: a total of 312 pixels gives 6, and 313 gives 7.
    return (total + 51) / 52;
}

QRect dialogunits(const QFont& font, int x, int y, int cx, int cy) {
    // A horizontal unit is a quarter of the average character width, a vertical one an eighth of
    // the font's height. The 2 and 4 added below round to the nearest pixel: with a width of 6 and
    // a height of 13, a 50 by 14 button becomes 302 / 4 = 75 by 186 / 8 = 23 pixels.
    const int bx = averagecharwidth(font), by = QFontMetrics(font).height();
    auto h = [bx](int v) { return (v * bx + 2) / 4; };
    auto v = [by](int u) { return (u * by + 4) / 8; };
    // Position and size are rounded separately, so controls that touch in the template can end up
    // a pixel apart or overlapping.
    return QRect(h(x), v(y), h(cx), v(cy));
}

void place(QWidget* w, const QFont& font, const TemplateItem& item) {
    w->setGeometry(dialogunits(font, item.x, item.y, item.cx, item.cy));
    w->setProperty("dlgid", item.id);
}

QWidget* statictext(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

namespace {

QLabel* valuefield(QWidget* parent, Qt::Alignment align, const QString& text) {
    auto* label = new QLabel(parent);
    // Marked before it shows any text: a change of text already makes its accessible interface.
    label->setProperty("kelvatonfield", true);
    label->setText(text);
    label->setTextFormat(Qt::PlainText); // names are shown as they are, never as markup
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

QWidget* makecontrol(QWidget* parent, const TemplateItem& item) {
    // Rows without text hold a null pointer, which becomes an empty string here.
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
    // Rows that give only a place, such as the About box's, become plain widgets below.
    case ControlKind::none: break;
    }
    return new QWidget(parent);
}

} // namespace

QMap<int, QWidget*> buildcontrols(QWidget* dialog, const TemplateItem* items, int count) {
    QMap<int, QWidget*> controls;
    QWidget* previous = nullptr;
    for (int i = 0; i < count; ++i) {
        QWidget* w = makecontrol(dialog, items[i]);
        place(w, dialog->font(), items[i]);
        // Ids must be unique within a table. A repeated one would replace the earlier widget in
        // the map, and the restacking below would then never reach that widget.
        controls.insert(items[i].id, w);
        // Labels and group boxes take no focus and stay out of the chain. The others are set to
        // take it by Tab and by click alike, whatever the platform's default for them.
        if (w->focusPolicy() != Qt::NoFocus) {
            w->setFocusPolicy(Qt::StrongFocus);
            if (previous) QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    // The accessible tree follows the children's order: make it the reading order. Raising in
    // that order keeps the group box under the controls it frames.
    std::vector<const TemplateItem*> reading;
    for (int i = 0; i < count; ++i) reading.push_back(&items[i]);
    std::stable_sort(reading.begin(), reading.end(),
                     [](const TemplateItem* a, const TemplateItem* b) {
                         // Groups tops that differ slightly into one row: y of 7 and 8 both give
                         // 1, so Close at x 360 is read after Rewind at 158. Comparing row
                         // numbers, not distances, keeps the order consistent, as the sort
                         // requires.
                         const int rowa = (a->y + 3) / 7, rowb = (b->y + 3) / 7;
                         return rowa != rowb ? rowa < rowb : a->x < b->x;
                     });
    for (const TemplateItem* item : reading) controls.value(item->id)->raise();
    return controls;
}
