// The map of where the sound comes from, at the bottom, for B-format files only: the window grows
// for it.
#pragma once

#include "app/row.h"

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

  private:
    QWidget* window;
    FieldMap* fieldmap;
};
