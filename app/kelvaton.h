#pragma once

#include <QApplication>

class KelvatonApp : public QApplication {
  public:
    KelvatonApp(int& argc, char** argv);
    // Runs the player's window to its end; false, as nothing else is left to run.
    bool InitInstance();
};
