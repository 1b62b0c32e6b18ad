// The rotation row: the scene's Yaw, Pitch and Roll, Recentre for a head tracker, and the
// tracker's state; with the tracker's port asked for from the context menu.
#pragma once

#include "app/row.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QWidget;

class RotationRow : public Row {
  public:
    RotationRow(QWidget* window, session::Session& core, Prompts& prompts);
    int height() const override { return 14; }
    void place(int y) override;
    void fileopened(const session::FileFacts& facts) override;
    void fileclosed() override;

    // The scene rotation, degrees, as the boxes show it.
    void setrotation(double yaw, double pitch, double roll);
    // Takes head orientations over OSC on this UDP port of this address; false after saying why.
    bool listenosc(int port, const QString& address);
    void askoscport(); // the port from the user (0: off), remembered
    QWidget* first() const;
    QWidget* last() const;         // the first and last controls in the tab order
    QString address = "127.0.0.1"; // where a head tracker is listened for

  private:
    void turnscene();
    void enable();
    void showtracker();

    QWidget* window;
    session::Session& core;
    Prompts& prompts;
    QLabel* title;
    QLabel* labels[3];
    QDoubleSpinBox* boxes[3];
    QPushButton* recentre;
    QLabel* tracker;
};
