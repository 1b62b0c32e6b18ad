// Going through the file: the template's slider, the time under it and Loop above Decode. The
// slider follows what is heard; moved by the user it takes the player elsewhere.
#pragma once

#include "app/row.h"

#include <cstdint>

class QCheckBox;
class QLabel;
class QSlider;
class QWidget;

class TransportRow : public Row {
  public:
    TransportRow(QWidget* window, QSlider* slider, session::Session& core, Prompts& prompts);
    int height() const override { return 0; } // within the template's controls
    void place(int) override {}
    void fileopened(const session::FileFacts& facts) override;
    void fileclosed() override;

    // The frame heard, or where the next Play starts: the slider (unless the user holds it)
    // and the time.
    void show(std::int64_t frame);
    // --start: where the file opens, in seconds.
    void seektime(double seconds);
    // Shift or Ctrl with an arrow: this many seconds on (back when negative), within the file.
    void step(double seconds);
    QCheckBox* loop() const { return loopbox; }
    QLabel* timelabel() const { return time; }

  private:
    void seekto(int slidervalue); // the user moved the slider
    void showtime(std::int64_t frame);

    QWidget* window;
    QSlider* slider;
    session::Session& core;
    Prompts& prompts;
    QLabel* time; // elapsed and total
    QCheckBox* loopbox;
    bool showing = false; // the slider is being set to the place heard
};
