/*
 * Gives the map 90 dialog units of height while it is not hidden in the window and none otherwise,
 * and passes it the file's order, 0 once the file is closed.
 */
#include "app/maprow.h"

#include "app/dialogtemplate.h"
#include "app/fieldmap.h"

MapRow::MapRow(QWidget* w) : window(w), fieldmap(new FieldMap(w)) {}

int MapRow::height() const { return fieldmap->isVisibleTo(window) ? 90 : 0; }

void MapRow::place(int y) {
    fieldmap->setGeometry(dialogunits(window->font(), 7, y + 2, 403, 90 - 4)
                              .adjusted(0, 0, extra.width(), extra.height()));
}

void MapRow::fileopened(const session::FileFacts& f) { fieldmap->setorder(f.order); }
void MapRow::fileclosed() { fieldmap->setorder(0); }

void MapRow::playingchanged(bool playing) {
    if (!playing) fieldmap->clear();
}
