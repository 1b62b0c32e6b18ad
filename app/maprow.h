// The map of where the sound comes from, at the bottom, for B-format files only: the window grows
// for it, and it grows with the window.
#pragma once

#include "app/row.h"

#include <QSize>

class FieldMap;
class QWidget;

class MapRow : public Row {
  public:
    explicit MapRow(QWidget* window);
    int height() const override;
    void place(int y) override;
    void fileopened(const session::FileFacts& facts) override;
    void fileclosed() override;
    void playingchanged(bool playing) override;
    FieldMap* map() const { return fieldmap; }
    // Pixels beyond its own size, from a window larger than its rows.
    void grow(QSize pixels) { extra = pixels; }

  private:
    QWidget* window;
    FieldMap* fieldmap;
    QSize extra;
};
