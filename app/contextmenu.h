// The window's right-click menu: About, ambiX for plain files, the output device and the head
// tracker's port and axes.
#pragma once

#include "player/player.h"

#include <QPoint>
#include <QString>

#include <functional>

class QWidget;

struct MenuActions {
    std::function<void()> about;
    std::function<void(bool)> setambix;
    std::function<void(const QString& device)> usedevice;
    std::function<void()> askoscport;
};

// Shows the menu at this place; ambix: plain files are taken as ambiX; audio: the audio library
// started, so its devices can be listed.
void showcontextmenu(QWidget* window, QPoint at, player::Player& player, bool ambix, bool audio,
                     const MenuActions& actions);
