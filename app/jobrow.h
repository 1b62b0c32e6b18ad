// A line for the job the window does not wait on (the scan a normalised Play needs, a measurement
// of the file): what it does, how far it is and the time left, with Cancel. Hidden while none runs.
#pragma once

#include "app/row.h"
#include "session/jobs.h"

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

class JobRow : public Row {
  public:
    JobRow(QWidget* window, std::function<void()> cancel);
    int height() const override { return shown ? 14 : 0; }
    void place(int y) override;
    // The job under way; false when it changed whether the row shows.
    bool progress(const session::JobProgress& p);
    bool ended();
    QLabel* line() const { return text; }
    QPushButton* cancelbutton() const { return button; }

  private:
    QWidget* window;
    std::function<void()> cancel;
    // Made while a job shows, and gone after: a screen reader finds nothing between jobs.
    QLabel* text = nullptr;
    QPushButton* button = nullptr;
    bool shown = false;
};
