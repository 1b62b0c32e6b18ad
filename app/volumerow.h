// The volume the user listens at, in dB below the file's level, and Mute: applied by the player
// on the audio thread after what the meters measure, remembered between starts. The row ends with
// More..., the right-click menu from a button a user can see and reach with the keyboard.
#pragma once

#include "app/row.h"

#include <QPoint>

#include <functional>

class QCheckBox;
class QPushButton;
class QLabel;
class QSlider;
class QWidget;

class VolumeRow : public Row {
  public:
    // showmenu: shows the right-click menu at this place on the screen.
    VolumeRow(QWidget* window, session::Session& core, std::function<void(QPoint)> showmenu);
    int height() const override { return 14; }
    void place(int y) override;

    // Shows and applies this volume (dB, -60 to 0) and mute, as given on the command line or
    // remembered; remember: written back when the user changes them.
    void set(double db, bool muted, bool remember);
    QSlider* slider() const { return level; }
    QCheckBox* mutebox() const { return mute; }
    QPushButton* more() const { return morebutton; }

  private:
    void apply();

    QWidget* window;
    session::Session& core;
    QLabel* title;
    QSlider* level; // tenths of a dB
    QLabel* shown;
    QCheckBox* mute;
    QPushButton* morebutton;
    double db = 0;
    bool remembering = false;
};
