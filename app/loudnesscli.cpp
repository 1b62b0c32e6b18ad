#include "app/loudnesscli.h"

#include "app/commandsetup.h"
#include "field/chain.h"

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
    std::string name;
    field::ChainSetup setup;
    if (const int status = commandsetup(options, "--loudness", &name, &setup)) return status;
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
