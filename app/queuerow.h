// The queue: Previous, Next and Add... on one line, and, once it holds several files, their list
// (the file open marked, a file that would not open with why); a double click plays a file, and
// the selected one can be removed or moved up and down.
#pragma once

#include "app/row.h"

#include <cstddef>
#include <functional>

class QListWidget;
class QPushButton;
class QWidget;

struct QueueActions {
    std::function<void(std::size_t at)> playat; // what plays stops; that file opens and plays
    std::function<void(bool forward)> step;     // Next, Previous
    std::function<void()> add;                  // asks for a file to add
};

class QueueRow : public Row {
  public:
    QueueRow(QWidget* window, session::Session& core, QueueActions actions);
    int height() const override { return listed ? 14 + 62 : 14; }
    void place(int y) override;
    // The queue as it now is: true when the list came or went (the rows move).
    bool refresh();
    QListWidget* list() const { return files; }
    QPushButton* nextbutton() const { return next; }
    QPushButton* previousbutton() const { return previous; }

  private:
    QWidget* window;
    session::Session& core;
    QueueActions act;
    QPushButton *previous, *next, *add;
    // Made while the queue holds several files, and gone after: a screen reader finds no empty
    // list.
    QPushButton *remove = nullptr, *up = nullptr, *down = nullptr;
    QListWidget* files = nullptr;
    bool listed = false;
    void makelist();
};
