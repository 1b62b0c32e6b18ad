// The window's right-click menu: About, ambiX for plain files, the output device, the headphones'
// EQ and the head tracker's port and axes.
#pragma once

#include "session/session.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <string>

class QWidget;

struct MenuActions {
    std::function<void()> about;
    std::function<void(bool)> setambix;
    std::function<void(bool)> setaformat; // on: asks for the capsules' radius or a calibration
    std::function<void(const QString& device)> usedevice;
    std::function<void()> askoscport;
    std::function<void()> chooseeq; // asks for the headphones' EQ file
    std::function<void()> cleareq;
    std::function<void(bool)> setnormalize;
    std::function<void()> exportfile;      // the open B-format file as Play would deliver it
    std::function<void()> checkconvention; // the levels of the whole file
    std::function<void()> savedesign;      // a layout's decoder as an AmbDec preset
    std::function<void(const QString& name)> openrecent;
    std::function<void(bool)> setresume;
    std::function<void(const QString& sofa)> usehrtf; // empty: the default set
    std::function<void()> choosehrtf;
    std::function<void(const QString& method)> setdesign;
    std::function<void(bool)> setnfc;
    std::function<void(bool)> setsubwoofers; // on: below 80 Hz
    std::function<void(bool)> setjack;       // play as a JACK client
};

class Prompts;
// A choice's text in the window, as the table of choices gives it.
QString menutext(const char* choice);
// Asks for the headphones' EQ file; a name given replaces *eq, remembered for the next start
// when remember is set.
void chooseheadphoneeq(Prompts& prompts, std::string* eq, bool remember);
void clearheadphoneeq(std::string* eq, bool remember);
// Asks how a tetrahedral microphone's capsules are made into B-format: their radius in mm, or a
// calibration file; the value --aformat takes ("tetra:14.7" or a file's name), or empty when
// cancelled. now: the value in force, if any.
std::string askaformat(QWidget* window, Prompts& prompts, const std::string& now);

// Shows the menu at this place; ambix: plain files are taken as ambiX; audio: the audio library
// started, so its devices can be listed; eq: the headphones' EQ file, empty for none.
// normalizing: the target when Play normalises the loudness, none when it does not; target: the
// one it would take.
void showcontextmenu(QWidget* window, QPoint at, session::Session& core, bool ambix, bool audio,
                     const QString& eq, const double* normalizing, double target,
                     const MenuActions& actions);
