// The level meters under the template's controls: one per channel of the file.
#pragma once

#include "app/row.h"

class MeterStrip;
class QWidget;

class MeterRow : public Row {
  public:
    explicit MeterRow(QWidget* window);
    int height() const override { return 88; }
    void place(int y) override;
    void fileopened(const session::FileFacts& facts) override;
    void fileclosed() override;
    void playingchanged(bool playing) override;
    MeterStrip* strip() const { return meters; }

  private:
    QWidget* window;
    MeterStrip* meters;
};
