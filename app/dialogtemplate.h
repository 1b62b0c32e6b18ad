// Dialog templates as the window's layout: control kinds, the template table's rows, dialog
// units in pixels of the dialog's font, and the controls built in creation (and tab) order.
#pragma once

#include <QFont>
#include <QMap>
#include <QRect>

class QWidget;

// Control ids of the main dialog's template.
constexpr int idclose = 1;
constexpr int idslider = 1000;
constexpr int idopen = 1001;
constexpr int idplay = 1002;
constexpr int idstop = 1003;
constexpr int idlength = 1004;
constexpr int idnamelabel = 1005;
constexpr int idname = 1006;
constexpr int idformatgroup = 1007;
constexpr int idformatlabel = 1008;
constexpr int idformat = 1009;
constexpr int idchannelslabel = 1010;
constexpr int idchannels = 1011;
constexpr int idratelabel = 1012;
constexpr int idrate = 1013;
constexpr int idpeakslabel = 1014;
constexpr int idpeaks = 1015;
constexpr int iddecode = 1016;
constexpr int idabout = 1017;
constexpr int idrewind = 1018;
constexpr int idlengthlabel = 1019;

// What a template control is made as.
enum class ControlKind {
    none,
    button,
    defaultbutton,
    slider,
    value,
    centredvalue,
    label,
    group,
    checkbox
};

// One control of a dialog template: id, position and size in dialog units, and what it is.
struct TemplateItem {
    int id;
    int x, y, cx, cy;
    ControlKind kind = ControlKind::none;
    const char* text = nullptr;
};

// The About box's template (100), and the main dialog's (102) in creation (and tab) order.
extern const TemplateItem abouttemplate[3];
extern const TemplateItem maintemplate[];
extern const int maintemplatesize;

// The font the templates are laid out in.
QFont dialogfont();
// Converts dialog units to pixels with the metrics of the dialog's font.
int averagecharwidth(const QFont& font);
QRect dialogunits(const QFont& font, int x, int y, int cx, int cy);
// Puts a widget where its template row says, marked with the row's id.
void place(QWidget* w, const QFont& font, const TemplateItem& item);
// Plain text in a label, never markup: names are shown as they are.
QWidget* statictext(QWidget* parent, const QString& text);

// Makes the controls of a template on the dialog, in its order, which is also the tab order of
// those that take the focus; then stacks them in reading order, row by row and left to right.
QMap<int, QWidget*> buildcontrols(QWidget* dialog, const TemplateItem* items, int count);
