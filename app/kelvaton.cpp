#include "app/kelvaton.h"

#include "app/kelvatonDlg.h"

#include <cstdio>
#include <string_view>

namespace {

const char* const usage = "Usage: kelvaton [--] [FILE]\n"
                          "Plays a multichannel soundfile: WAVE, B-format .amb, AIFF or AIFC.\n"
                          "  --help     show this text and exit\n"
                          "  --version  show the version and exit\n"
                          "  --         the words after it are the file name, whatever they are\n";

} // namespace

KelvatonApp::KelvatonApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool KelvatonApp::InitInstance() {
    KelvatonDlg dlg;
    // The words after the program's name, joined as one line, as a name with spaces may arrive.
    QStringList words = arguments().mid(1);
    if (!words.isEmpty() && words.first() == "--") words.removeFirst();
    if (!words.isEmpty()) dlg.cmdline = words.join(' ');
    dlg.DoModal();
    return false;
}

int main(int argc, char** argv) {
    // Answered before any window or display is needed.
    if (argc > 1 && std::string_view(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::printf("Kelvaton %s\n", KELVATON_VERSION);
        return 0;
    }
    KelvatonApp app(argc, argv);
    app.InitInstance();
    return 0;
}
