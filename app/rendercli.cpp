/*
 * Carries a --render command from its options to an exit status. It refuses an unusable output
 * name, lets commandsetup() fill in the input and the playback setup, adds the kind and range, and
 * hands the request to field::renderfile(), whose callback draws the progress. Messages go to
 * standard error and the closing summary to standard output.
 */
#include "app/rendercli.h"

#include "app/commandsetup.h"
#include "app/opener.h"
#include "field/render.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

int renderfromcommand(const Options& options) {
    if (options.out.isEmpty()) {
        std::fputs("kelvaton: --render needs --out FILE\n", stderr);
        return 2;
    }
    if (options.out == "-") {
        // The header is rewritten as the file grows: a pipe cannot take it.
        std::fputs("kelvaton: --render writes to a file, not to standard output (--out -)\n",
                   stderr);
        return 2;
    }
    field::RenderRequest r;
    // This has to come before the times below are converted, as they need r.setup.rate.
    if (const int status = commandsetup(options, "--render", &r.in, &r.setup)) return status;
    r.out = bytesfromname(options.out).toStdString();
    r.kind = options.render == "speakers" ? field::RenderKind::speakers
             : options.render == "ambix"  ? field::RenderKind::ambix
                                          : field::RenderKind::binaural;
    r.bw64 = options.bw64;
    // Times become frames: 1.5 s at a rate of 48000 is frame 72000. An unset start or length is
    // negative and leaves the request's own default.
    if (options.start > 0) r.start = std::llround(options.start * r.setup.rate);
    if (options.length >= 0) r.length = std::llround(options.length * r.setup.rate);

    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    const auto began = std::chrono::steady_clock::now();
    int shown = -1;
    field::RenderResult result;
    std::string why;
    const bool ok = field::renderfile(r, &result, &why, [&](double done) {
        const int percent = int(done * 100);
        // done > 0 guards the division below. With a quarter done after 10 s, 10 * 0.75 / 0.25
        // gives 30 s left.
        if (terminal && percent != shown && done > 0) {
            const double spent =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            std::fprintf(stderr, "\rrendering: %d%%, %.0f s left  ", shown = percent,
                         spent * (1 - done) / done);
        }
        return true;
    });
    if (terminal) std::fputs("\r                                   \r", stderr);
    if (!ok) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", r.in.c_str(), why.c_str());
        return 1;
    }
    std::printf("%s: %lld frames of %d channels\n", r.out.c_str(),
                static_cast<long long>(result.frames), result.channels);
    return 0;
}
