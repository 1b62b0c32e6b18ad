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

namespace {

// The files named: the words joined as one name with spaces when that file is there (as such a
// name may arrive), else each word a file; a folder's soundfiles in its place.
QStringList filesnamed(const std::vector<std::string>& words) {
    QStringList rest;
    for (const std::string& w : words) rest << namefrombytes(QByteArray::fromStdString(w));
    std::error_code ec;
    if (rest.size() > 1 && std::filesystem::exists(bytesfromname(rest.join(' ')).toStdString(), ec))
        rest = QStringList{rest.join(' ')};
    QStringList files;
    for (const QString& r : rest) files << soundfilesin(r);
    return files;
}

} // namespace

bool KelvatonApp::InitInstance() {
    const QStringList files = filesnamed(command.rest);
    // One window: files given to a second start go to the window already open, which plays them
    // (or queues them after its own with --enqueue).
    if (!command.choices.newwindow) {
        QList<QByteArray> names;
        for (const QString& f : files) {
            std::error_code ec;
            const std::filesystem::path whole =
                std::filesystem::absolute(bytesfromname(f).toStdString(), ec);
            names << (ec ? bytesfromname(f) : QByteArray::fromStdString(whole.string()));
        }
        if (handover(names, command.choices.enqueue)) return false;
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
    chosen.aformat = c.aformat;
    // The room and the output, before a preset or a layout is taken.
    chosen.nfc = c.nfc;
    chosen.subcrossover = c.subcrossover;
    chosen.jack = c.jack;
    chosen.jackname = c.jackname;
    chosen.jackconnect = c.jackconnect;
    chosen.noconnect = c.noconnect;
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
    if (files.size() == 1) dlg.cmdline = files.first();
    if (files.size() > 1) dlg.startqueue = files;
    // The desktop's media controls, and the door for a second start's file.
    MediaControls media(
        dlg.core(),
        {.play =
             [&dlg] {
                 if (dlg.status().fileopen) dlg.OnPlay();
             },
         .stop = [&dlg] { dlg.OnStop(); },
         .playorstop = [&dlg] { dlg.playorstop(); },
         .rewind = [&dlg] { dlg.OnRewind(); },
         .raise =
             [&dlg] {
                 dlg.show();
                 dlg.raise();
                 dlg.activateWindow();
             },
         .quit = [&dlg] { dlg.OnOK(); },
         .next = [&dlg] { dlg.playqueued(true); },
         .previous = [&dlg] { dlg.playqueued(false); },
         .seek = [&dlg](std::int64_t frame) { dlg.seek(frame); },
         .open = [&dlg](const QString& name) { dlg.openandplay(name); },
         .queue = [&dlg](const QStringList& names,
                         bool replace) { dlg.queuenames(names, replace, true); },
         .setvolume = [&dlg](double db, bool muted) { dlg.volumerow()->set(db, muted, true); },
         .setloop = [&dlg](bool on) { dlg.m_loop->setChecked(on); }});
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
    session::keepdesigns();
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
