#pragma once

#include "session/choices.h"

#include <QApplication>

class KelvatonApp : public QApplication {
  public:
    // The command is the command line as main read it: Qt is handed none of it, so no word (a
    // file name after --, say) is taken as one of Qt's own options.
    KelvatonApp(int& argc, char** argv, const session::Command& command);
    // Runs the player's window to its end; false, as nothing else is left to run.
    bool InitInstance();

  private:
    session::Command command;
};
