#include "app/kelvaton.h"

#include "app/designcli.h"
#include "app/kelvatonDlg.h"
#include "app/loudnesscli.h"
#include "app/opener.h"
#include "app/options.h"
#include "app/rendercli.h"
#include "app/speakerrow.h"
#include "player/player.h"

#include <QCheckBox>
#include <QSettings>

#include <cstdio>

KelvatonApp::KelvatonApp(int& argc, char** argv, const Options& parsed)
    : QApplication(argc, argv), options(parsed) {}

bool KelvatonApp::InitInstance() {
    KelvatonDlg dlg;
    dlg.m_headphones->setChecked(options.headphones);
    dlg.m_loop->setChecked(options.loop);
    dlg.ambix_mode = options.ambix;
    if (!options.hrtf.isEmpty()) dlg.hrtf_path = options.hrtf;
    dlg.usage_error = options.problem;
    dlg.start_secs = options.start;
    if (options.rotate) dlg.setrotation(options.yaw, options.pitch, options.roll);
    // The output device and the loudspeakers: the command line's, else those chosen last.
    QSettings settings;
    dlg.remember_settings = true;
    dlg.speakerrow()->recent = settings.value("ambdec/recent").toStringList();
    const QString device =
        options.device.isEmpty() ? settings.value("output/device").toString() : options.device;
    if (!device.isEmpty()) dlg.usedevice(device);
    const QString preset = !options.layout.isEmpty()  ? layoutchoice(options.design, options.layout)
                           : options.ambdec.isEmpty() ? settings.value("ambdec/current").toString()
                                                      : options.ambdec;
    if (!preset.isEmpty()) dlg.usepreset(preset);
    dlg.normalize = options.normalize;
    dlg.normalize_target = options.target;
    dlg.headphone_eq = options.headphoneeq.isEmpty() ? settings.value("headphones/eq").toString()
                                                     : options.headphoneeq;
    // --ambdec and --layout mean decoding to them.
    dlg.decode_on_open = !options.ambdec.isEmpty() || !options.layout.isEmpty();
    // A head tracker: the command line's port, else the one last chosen in the window.
    const int port =
        options.oscport > 0 ? options.oscport : QSettings().value("headtracker/port", 0).toInt();
    if (port > 0) dlg.listenosc(port, options.oscaddress);
    // The words after the options, joined as one line, as a name with spaces may arrive.
    if (!options.rest.isEmpty()) dlg.cmdline = options.rest.join(' ');
    dlg.DoModal();
    return false;
}

int main(int argc, char** argv) {
    // Answered before any window or display is needed.
    QStringList words;
    // Each word as the bytes it is: a file's name need not be UTF-8.
    for (int i = 1; i < argc; ++i) words << namefrombytes(QByteArray(argv[i]));
    const Options options = parseoptions(words);
    if (options.help) {
        std::fputs(kelvatonusage, stdout);
        return 0;
    }
    if (options.listdevices) {
        if (player::audioinit(true) != paNoError) {
            std::fputs("kelvaton: the audio library does not start\n", stderr);
            return 1;
        }
        for (const auto& d : player::Player::devices())
            std::printf("%s\t%s\t%d channels\n", d.name.c_str(), d.hostapi.c_str(), d.channels);
        player::audioterminate();
        return 0;
    }
    // The commands without a window say what is wrong with their options and stop there.
    const bool command = options.loudness || options.convention || !options.render.isEmpty() ||
                         !options.writeambdec.isEmpty();
    if (command && !options.problem.isEmpty()) {
        std::fprintf(stderr, "kelvaton: %s\n%s", options.problem.toLocal8Bit().constData(),
                     kelvatonusage);
        return 2;
    }
    if (options.loudness) return printloudness(options);
    if (options.convention) return printconvention(options);
    if (!options.render.isEmpty()) return renderfromcommand(options);
    if (!options.writeambdec.isEmpty()) return writeambdecfromcommand(options);
    if (options.version) {
        std::printf("Kelvaton %s\n", KELVATON_VERSION);
        return 0;
    }
    // Qt sees the program's name alone; its settings come from its environment variables.
    int qtargc = 1;
    char* qtargv[] = {argv[0], nullptr};
    KelvatonApp app(qtargc, qtargv, options);
    QCoreApplication::setOrganizationName("Kelvaton");
    QCoreApplication::setApplicationName("kelvaton");
    app.InitInstance();
    return 0;
}
