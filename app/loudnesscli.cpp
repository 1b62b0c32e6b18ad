/*
 * Both commands share one path: commandsetup fills the name and the chain's setup, or returns a
 * nonzero status that ends the command; then a measurement runs over the file, and its findings go
 * to standard output. Progress and failures go to standard error, so redirected output holds
 * nothing but results.
 */
#include "app/loudnesscli.h"

#include "app/commandsetup.h"
#include "field/chain.h"
#include "field/convention.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {
// The fraction done as a percent on a terminal, overwritten in place.
struct Percent {
    bool terminal = ::isatty(STDERR_FILENO) != 0;
    int shown = -1;
    bool operator()(double done) {
        const int percent = int(done * 100);
        // Repeated calls within one percent print once: 0.421 and 0.428 both cut to 42.
        if (terminal && percent != shown)
            std::fprintf(stderr, "\rmeasuring: %d%%", shown = percent);
        return true;
    }
    ~Percent() {
        // Blanks out the progress text and returns to the start of the line, so that what is
        // printed next begins clean; shown still at -1 means there is nothing to wipe.
        if (terminal && shown >= 0) std::fputs("\r               \r", stderr);
    }
};

// Two decimals and the unit, as in "-23.46 LUFS"; a value that is not finite prints as -inf.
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
    field::LoudnessFigures f;
    std::string why;
    bool ok = false;
    {
        // The block ends Percent's life, and so wipes the progress, before a result or an error is
        // printed. std::ref passes this very object: a copy would keep its own shown and run its
        // own destructor.
        Percent percent;
        ok = field::measurefile(name, setup, &f, &why, std::ref(percent));
    }
    if (!ok) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", name.c_str(), why.c_str());
        return 1;
    }
    // Indexed by the value of setup.delivery, so the order here must follow that enumeration.
    static const char* const delivered[] = {"the channels as they are", "the square",
                                            "the preset's speakers", "headphones"};
    std::printf("as heard: %s\n", delivered[int(setup.delivery)]);
    std::printf("integrated: %s\n", figure(f.integrated, "LUFS").c_str());
    std::printf("loudness range: %s\n", figure(f.range, "LU").c_str());
    std::printf("true peak: %s\n", figure(f.truepeak, "dBTP").c_str());
    if (f.hasw) std::printf("W alone: %s\n", figure(f.w, "LUFS").c_str());
    return 0;
}

int printconvention(const Options& options) {
    std::string name;
    field::ChainSetup setup;
    if (const int status = commandsetup(options, "--convention", &name, &setup)) return status;
    field::ConventionVerdict v;
    std::string why;
    bool ok = false;
    {
        Percent percent;
        ok = field::conventionoffile(name, setup.channels, setup.layout, setup.adm, &v, &why,
                                     std::ref(percent));
    }
    if (!ok) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", name.c_str(), why.c_str());
        return 1;
    }
    const field::Convention played =
        setup.layout == field::Layout::fuma ? field::Convention::fuma : field::Convention::sn3d;
    std::printf("%s\n", field::conventionsaying(v, played).c_str());
    return 0;
}
