#include "app/maprow.h"

#include "app/dialogtemplate.h"
#include "app/fieldmap.h"

#include <QTimer>

MapRow::MapRow(QWidget* w) : window(w), fieldmap(new FieldMap(w)) {
    auto* frames = new QTimer(fieldmap);
    QObject::connect(frames, &QTimer::timeout, fieldmap, [this] {
        if (fieldmap->isVisible()) fieldmap->step();
    });
    frames->start(40); // 25 frames a second
}

int MapRow::height() const { return fieldmap->isVisibleTo(window) ? 90 : 0; }

void MapRow::place(int y) {
    fieldmap->setGeometry(dialogunits(window->font(), 7, y + 2, 403, 90 - 4));
}

void MapRow::fileopened(const player::FileFacts& f) { fieldmap->setorder(f.order); }
void MapRow::fileclosed() { fieldmap->setorder(0); }

void MapRow::playingchanged(bool playing) {
    if (!playing) fieldmap->clear();
}
