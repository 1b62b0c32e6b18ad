/*
 * Reads a file from its start in one loop, handing each block to the callback before progress is
 * asked whether to go on.
 */
#include "field/scan.h"

#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <cstdint>
#include <vector>

namespace field {

bool scanfile(const std::string& path, int channels,
              const std::function<void(float* frames, int count, const float* headlocked)>& each,
              std::string* why, const std::function<bool(double)>& progress) {
    const int fd = sndopenfile(path.c_str(), 1, 0);
    if (fd < 0) {
        *why = sferrstr();
        return false;
    }
    // Must not be zero channels, here or below; total only scales progress, while the reads
    // themselves end the loop.
    const std::int64_t total = sndgetsize64(fd) / channels;
    std::vector<float> in(std::size_t(scanblock) * std::size_t(channels));
    SndContainer container;
    const bool headlocked = sndreadcontainer(fd, &container) == 1 && container.nondiegetic == 2;
    std::vector<float> pair(headlocked ? 2 * std::size_t(scanblock) : 0);
    std::int64_t done = 0;
    bool ok = true;
    for (;;) {
        const int got = sndreadfloats(in.data(), int(in.size()), fd, 0);
        if (got < 0) {
            *why = sferrstr();
            ok = false;
            break;
        }
        // With 4 channels a full read of 16384 samples gives 4096 frames; fewer than 4 samples
        // give 0 and end the scan.
        const int frames = got / channels;
        if (frames == 0) break;
        // A pair that comes up short is withheld for this block alone.
        const bool paired = headlocked && sndreadheadlocked(fd, pair.data(), frames) == frames;
        each(in.data(), frames, paired ? pair.data() : nullptr);
        done += frames;
        // Answering false after the last block still makes the scan fail.
        if (progress && !progress(total > 0 ? double(done) / double(total) : 1.0)) {
            *why = "cancelled";
            ok = false;
            break;
        }
    }
    sndclosefile(fd);
    return ok;
}

} // namespace field
