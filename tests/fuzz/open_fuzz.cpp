// Opens arbitrary bytes as a soundfile, in memory through the file services' seam: read-only
// through snd, reading every sample as floats; then for writing, shrunk, given a property and
// closed (bringing its header up to date); and what that left is opened once more.
#include "platform/files.h"
#include "platform/volume.h"
#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One file, held in memory; every open of any name reaches it.
struct MemoryFile : platform::FileServices {
    std::vector<std::uint8_t> bytes;
    std::int64_t pos = 0;

    int open(const char*, bool, platform::OpenFailure* why) override {
        pos = 0;
        *why = platform::OpenFailure::none;
        return 3;
    }
    long read(int, void* buffer, std::size_t n) override {
        const auto size = static_cast<std::int64_t>(bytes.size());
        const std::size_t got = pos >= size ? 0 : std::min<std::size_t>(n, std::size_t(size - pos));
        if (got) std::memcpy(buffer, bytes.data() + pos, got);
        pos += static_cast<std::int64_t>(got);
        return static_cast<long>(got);
    }
    long write(int, const void* buffer, std::size_t n) override {
        if (n == 0) return 0;
        if (std::size_t(pos) + n > bytes.size()) bytes.resize(std::size_t(pos) + n);
        std::memcpy(bytes.data() + pos, buffer, n);
        pos += static_cast<std::int64_t>(n);
        return static_cast<long>(n);
    }
    std::int64_t seek(int, std::int64_t distance, int whence) override {
        const std::int64_t to = whence == SEEK_CUR ? pos + distance : distance;
        if (to < 0) return -1;
        return pos = to;
    }
    int truncate(int) override {
        bytes.resize(std::size_t(pos));
        return 0;
    }
    std::int64_t size(int) override { return static_cast<std::int64_t>(bytes.size()); }
    int close(int) override { return 0; }
};

MemoryFile file;
const char* const name = "/tmp/kelvaton-fuzz.wav";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setfiles(&file);
    // No volume to ask either: the name is always the same, and fine.
    platform::setvolumequery([](const std::string&, platform::VolumeInfo* info) {
        info->namelen = 255;
        return true;
    });
    sfstartup("open_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    file.bytes.assign(data, data + size);

    int sndfd = sndopenfile(name, 1, 0);
    if (sndfd >= 0) {
        SndProps props{};
        sndreadheader(sndfd, &props);
        float samples[4096];
        while (sndreadfloats(samples, 4096, sndfd, 0) > 0) {
        }
        if (sndclosefile(sndfd) != 0) std::abort();
    }

    int sfd = sfopenfile(name, 1);
    if (sfd >= 0) {
        sfresize(sfd, -(sfgetsize(sfd) / 3));
        sfwriteprop(sfd, "fuzz", "1", 1);
        const bool updated = sfclosefile(sfd) == 0;
        // A header brought up to date must still be a header.
        sfd = sfopenfile(name, 0);
        if (updated && sfd < 0) std::abort();
        if (sfd >= 0 && sfclosefile(sfd) != 0) std::abort();
    }
    return 0;
}
