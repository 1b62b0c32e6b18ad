#pragma once

#include "app/options.h"

#include <QApplication>

class KelvatonApp : public QApplication {
  public:
    // The options are the command line as main read it: Qt is handed none of it, so no word
    // (a file name after --, say) is taken as one of Qt's own options.
    KelvatonApp(int& argc, char** argv, const Options& options);
    // Runs the player's window to its end; false, as nothing else is left to run.
    bool InitInstance();

  private:
    Options options;
};
