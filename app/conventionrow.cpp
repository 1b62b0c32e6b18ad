#include "app/conventionrow.h"

#include "app/dialogtemplate.h"

#include <QLabel>

ConventionRow::ConventionRow(QWidget* w, player::Player& p) : window(w), player(p) {}

int ConventionRow::height() const { return said && said->isVisibleTo(window) ? 12 : 0; }

void ConventionRow::place(int y) {
    if (said) said->setGeometry(dialogunits(window->font(), 7, y + 2, 403, 9));
}

void ConventionRow::fileopened(const player::FileFacts& f) {
    bformat = f.order > 0;
    assumed = f.layout == field::Layout::fuma ? field::Convention::fuma : field::Convention::sn3d;
    show({});
}

void ConventionRow::fileclosed() {
    bformat = false;
    show({});
}

void ConventionRow::show(const QString& text) {
    if (text.isEmpty()) {
        if (said) said->hide();
        return;
    }
    // Made at the first disagreement: until then the window is as it always was.
    if (!said) {
        said = new QLabel(window);
        said->setProperty("kelvatonfield", true);
        said->setAccessibleName("Convention");
    }
    said->setText(text);
    said->show();
}

bool ConventionRow::heard() {
    if (!bformat) return false;
    const int before = height();
    const QString text =
        QString::fromStdString(field::conventionwarning(player.convention(), assumed));
    if (said && text == said->text() && said->isVisibleTo(window) == !text.isEmpty()) return false;
    show(text);
    return height() != before;
}
