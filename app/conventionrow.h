// A line that appears only while the levels of the B-format file playing disagree with the
// convention it is played in ("The levels look like ambiX (SN3D): first order 1.02x W; FuMa
// gives 2x"), read as a field by screen readers. Nothing is changed by it.
#pragma once

#include "app/row.h"
#include "field/convention.h"

class QLabel;
class QWidget;

class ConventionRow : public Row {
  public:
    ConventionRow(QWidget* window, player::Player& player);
    int height() const override;
    void place(int y) override;
    void fileopened(const player::FileFacts& facts) override;
    void fileclosed() override;
    // After a position report: true when the line appeared, changed its height or went.
    bool heard();
    QLabel* line() const { return said; } // nullptr until the first disagreement

  private:
    void show(const QString& text);
    QWidget* window;
    player::Player& player;
    bool bformat = false;
    field::Convention assumed = field::Convention::sn3d;
    QLabel* said = nullptr;
};
