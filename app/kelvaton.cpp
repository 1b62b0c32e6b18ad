#include "app/kelvaton.h"

#include "app/commandline.h"
#include "app/kelvatonDlg.h"
#include "app/mpris.h"
#include "app/opener.h"
#include "app/speakerrow.h"
#include "app/volumerow.h"
#include "session/settings.h"

#include <QCheckBox>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

KelvatonApp::KelvatonApp(int& argc, char** argv, const session::Command& parsed)
    : QApplication(argc, argv), command(parsed) {}

bool KelvatonApp::InitInstance() {
    // The words after the options, joined as one line, as a name with spaces may arrive.
    QStringList rest;
    for (const std::string& w : command.rest) rest << namefrombytes(QByteArray::fromStdString(w));
    // One window: a file given to a second start goes to the window already open, which plays it.
    if (!command.choices.newwindow) {
        QList<QByteArray> names;
        if (!rest.isEmpty()) {
            std::error_code ec;
            const std::filesystem::path whole =
                std::filesystem::absolute(bytesfromname(rest.join(' ')).toStdString(), ec);
            names << QByteArray::fromStdString(ec ? std::string() : whole.string());
        }
        if (handover(names)) return false;
    }
    KelvatonDlg dlg;
    session::Choices c = command.choices;
    // What was not given is what was chosen last in the window.
    session::withremembered(&c, command.given);
    dlg.m_headphones->setChecked(c.headphones);
    dlg.m_loop->setChecked(c.loop);
    dlg.volumerow()->set(c.volume, c.mute, true);
    session::Choices& chosen = dlg.choices();
    chosen.ambix = c.ambix;
    if (!c.hrtf.empty()) chosen.hrtf = c.hrtf;
    chosen.normalize = c.normalize;
    chosen.resume = c.resume;
    chosen.headphoneeq = c.headphoneeq;
    dlg.start_secs = c.start;
    if (c.rotate.set) dlg.setrotation(c.rotate.yaw, c.rotate.pitch, c.rotate.roll);
    dlg.remember_settings = true;
    for (const std::string& r : session::recentpresets())
        dlg.speakerrow()->recent << namefrombytes(QByteArray::fromStdString(r));
    if (!c.device.empty()) dlg.usedevice(QString::fromStdString(c.device));
    const QString preset = !command.choices.layout.empty()
                               ? layoutchoice(QString::fromStdString(c.design),
                                              namefrombytes(QByteArray::fromStdString(c.layout)))
                               : namefrombytes(QByteArray::fromStdString(c.ambdec));
    if (!preset.isEmpty()) dlg.usepreset(preset);
    // --ambdec and --layout mean decoding to them.
    dlg.decode_on_open = !command.choices.ambdec.empty() || !command.choices.layout.empty();
    if (c.oscport > 0) dlg.listenosc(c.oscport, QString::fromStdString(c.oscaddress));
    if (!rest.isEmpty()) dlg.cmdline = rest.join(' ');
    // The desktop's media controls, and the door for a second start's file.
    MediaControls media(dlg.core(),
                        {[&dlg] {
                             if (dlg.status().fileopen) dlg.OnPlay();
                         },
                         [&dlg] { dlg.OnStop(); }, [&dlg] { dlg.playorstop(); },
                         [&dlg] { dlg.OnRewind(); },
                         [&dlg] {
                             dlg.show();
                             dlg.raise();
                             dlg.activateWindow();
                         },
                         [&dlg] { dlg.OnOK(); }, [&dlg](std::int64_t frame) { dlg.seek(frame); },
                         [&dlg](const QString& name) { dlg.openandplay(name); },
                         [&dlg](double db, bool muted) { dlg.volumerow()->set(db, muted, true); },
                         [&dlg](bool on) { dlg.m_loop->setChecked(on); }});
    media.publish();
    dlg.DoModal();
    return false;
}

namespace {

// Whether a window can be shown: Qt ends the program with an abort when it finds no display.
// A platform named in the environment (offscreen, wayland) is taken as it is; otherwise the X
// display is tried.
bool candisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((platform && *platform && std::string(platform).rfind("xcb", 0) != 0) ||
        std::getenv("WAYLAND_DISPLAY"))
        return true;
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(x) == 0;
    xcb_disconnect(x);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before any window or display is needed; each word as the bytes it is.
    std::vector<std::string> words(argv + 1, argv + argc);
    const session::Command command = session::parsecommand(words);
    if (command.mode == session::Mode::help) {
        std::fputs(session::usage().c_str(), stdout);
        return 0;
    }
    // One mode a run, and only what it can honour: said and refused before anything is done.
    if (!command.refusal.empty()) {
        std::fprintf(stderr, "kelvaton: %s\n", command.refusal.c_str());
        return 2;
    }
    // What is wrong with an option is said and nothing is done, with a window or without.
    if (!command.problem.empty()) {
        std::fprintf(stderr, "kelvaton: %s\n%s", command.problem.c_str(), session::usage().c_str());
        return 2;
    }
    switch (command.mode) {
    case session::Mode::version: std::printf("Kelvaton %s\n", KELVATON_VERSION); return 0;
    case session::Mode::listdevices: return listdevices();
    case session::Mode::loudness: return printloudness(command);
    case session::Mode::convention: return printconvention(command);
    case session::Mode::render: return renderfromcommand(command);
    case session::Mode::writeambdec: return writeambdecfromcommand(command);
    case session::Mode::help:
    case session::Mode::play: break;
    }
    // Several words are one name with spaces when that file is there; else several files, which
    // are played one at a time.
    if (command.rest.size() > 1) {
        std::string joined;
        for (const std::string& w : command.rest) joined += (joined.empty() ? "" : " ") + w;
        std::error_code ec;
        if (!std::filesystem::exists(joined, ec)) {
            std::fprintf(stderr, "kelvaton: %zu files named; the window plays one file at a time\n",
                         command.rest.size());
            return 2;
        }
    }
    if (!candisplay()) {
        std::fputs("kelvaton: no display to show the window on (is DISPLAY set?); --render, "
                   "--loudness and --convention need none\n",
                   stderr);
        return 1;
    }
    // Qt sees the program's name alone; its settings come from its environment variables.
    int qtargc = 1;
    char* qtargv[] = {argv[0], nullptr};
    KelvatonApp app(qtargc, qtargv, command);
    QCoreApplication::setOrganizationName("Kelvaton");
    QCoreApplication::setApplicationName("kelvaton");
    app.InitInstance();
    return 0;
}
