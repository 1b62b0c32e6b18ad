// A line that appears only while the levels of the B-format file playing disagree with the
// convention it is played in ("The levels look like ambiX (SN3D): first order 1.02x W; FuMa
// gives 2x"), or its channel order looks mixed up, read as a field by screen readers; beside it a
// button to play the file in the convention its levels say. Nothing changes until it is pressed.
// On request it says what the whole file's levels say, agreeing or not.
#pragma once

#include "app/row.h"
#include "field/convention.h"
#include "session/plan.h"

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

class ConventionRow : public Row {
  public:
    // take: the file played in this convention from now on (the window's part of it).
    // plan: the session's plan of a delivery of the open file.
    // asambix: the open plain file played as ambiX from now on.
    ConventionRow(QWidget* window, session::Session& core,
                  std::function<void(field::Convention)> take,
                  std::function<session::Plan(bool decode)> plan, std::function<void()> asambix);
    int height() const override;
    void place(int y) override;
    void fileopened(const session::FileFacts& facts) override;
    void fileclosed() override;
    // After a position report: true when the line appeared, changed its height or went.
    bool heard();
    // What the whole file's levels say, read under a progress that can be cancelled; it stays
    // until the next file. Between playbacks.
    void checkwhole(Prompts& prompts);
    void showwhole(const field::ConventionVerdict& verdict, field::Convention against);
    QLabel* line() const { return said; }          // nullptr until the first disagreement
    QPushButton* button() const { return taking; } // nullptr until a convention is offered

  private:
    void show(const QString& text, const field::ConventionVerdict& verdict,
              field::Convention against);
    // A plain file whose first seconds' levels look like ambiX: said, with a button to play it so.
    void lookforambix(int order);
    void pressed();
    void offerambix(int order, const field::ConventionVerdict& verdict);
    QWidget* window;
    session::Session& core;
    std::function<session::Plan(bool)> planof;
    std::function<void(field::Convention)> take;
    std::function<void()> asambix;
    bool offeringambix = false;
    int channels = 0; // of the open B-format file; 0: none
    bool whole = false;
    int lines = 1;
    // What the playing estimate is measured against (a file read into ambiX, through its ADM or
    // a convention taken, is SN3D by then), and what the user took.
    field::Convention assumed = field::Convention::sn3d, offered = field::Convention::sn3d;
    std::optional<field::Convention> taken;
    QLabel* said = nullptr;
    QPushButton* taking = nullptr;
};
