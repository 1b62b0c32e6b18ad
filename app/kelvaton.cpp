#include "app/kelvaton.h"

#include "app/kelvatonDlg.h"

KelvatonApp::KelvatonApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool KelvatonApp::InitInstance() {
    KelvatonDlg dlg;
    // The words after the program's name, joined as one line, as a name with spaces may arrive.
    QStringList words = arguments().mid(1);
    if (!words.isEmpty()) dlg.cmdline = words.join(' ');
    dlg.DoModal();
    return false;
}

int main(int argc, char** argv) {
    KelvatonApp app(argc, argv);
    app.InitInstance();
    return 0;
}
