#include "app/loudnesscli.h"

#include "app/opener.h"
#include "field/chain.h"
#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {
std::string figure(double v, const char* unit) {
    char text[64];
    if (std::isfinite(v))
        std::snprintf(text, sizeof text, "%.2f %s", v, unit);
    else
        std::snprintf(text, sizeof text, "-inf %s", unit);
    return text;
}
} // namespace

int printloudness(const Options& options) {
    if (options.rest.isEmpty()) {
        std::fputs("kelvaton: --loudness needs a file\n", stderr);
        return 2;
    }
    const std::string name = bytesfromname(options.rest.join(' ')).toStdString();
    sfstartup("kelvaton");
    const int fd = sndopenfile(name.c_str(), 1, 0);
    SndProps props{};
    if (fd < 0 || sndreadheader(fd, &props) == 0) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", name.c_str(), sferrstr());
        if (fd >= 0) sndclosefile(fd);
        return 1;
    }
    const int mask = sndgetchanmask(fd);
    sndclosefile(fd);
    field::AmbdecPreset preset;
    if (!options.ambdec.isEmpty()) {
        std::string why;
        if (!field::loadambdec(bytesfromname(options.ambdec).toStdString(), &preset, &why)) {
            std::fprintf(stderr, "kelvaton: %s: %s\n", options.ambdec.toLocal8Bit().constData(),
                         why.c_str());
            return 1;
        }
    }
    field::ChainSetup setup = field::setupfor(
        props.channels, props.samplerate, props.channelformat, std::uint32_t(mask > 0 ? mask : 0),
        options.ambix, options.headphones, options.ambdec.isEmpty() ? nullptr : &preset);
    if (options.rotate) {
        setup.turn = true;
        setup.rotation = field::scenematrix(options.yaw, options.pitch, options.roll);
    }
    if (!options.hrtf.isEmpty()) setup.sofa = bytesfromname(options.hrtf).toStdString();
    setup.headphoneeq = bytesfromname(options.headphoneeq).toStdString();
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    int shown = -1;
    field::LoudnessFigures f;
    std::string why;
    const bool ok = field::measurefile(name, setup, &f, &why, [&](double done) {
        const int percent = int(done * 100);
        if (terminal && percent != shown)
            std::fprintf(stderr, "\rmeasuring: %d%%", shown = percent);
        return true;
    });
    if (terminal) std::fputs("\r               \r", stderr);
    if (!ok) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", name.c_str(), why.c_str());
        return 1;
    }
    static const char* const delivered[] = {"the channels as they are", "the square",
                                            "the preset's speakers", "headphones"};
    std::printf("as heard: %s\n", delivered[int(setup.delivery)]);
    std::printf("integrated: %s\n", figure(f.integrated, "LUFS").c_str());
    std::printf("loudness range: %s\n", figure(f.range, "LU").c_str());
    std::printf("true peak: %s\n", figure(f.truepeak, "dBTP").c_str());
    if (f.hasw) std::printf("W alone: %s\n", figure(f.w, "LUFS").c_str());
    return 0;
}
