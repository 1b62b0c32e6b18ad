// Opens arbitrary bytes as a soundfile, read-only and for writing; the writable one is shrunk,
// given a property and closed (bringing its header up to date), and what that left is opened once
// more.
#include "sfsys/sfsys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/kelvaton-fuzz-XXXXXX.wav";
    int fd = mkstemps(tmpl, 4);
    if (fd < 0) std::abort();
    close(fd);
    path = tmpl;
    std::atexit([] { unlink(path.c_str()); });
    sfstartup("open_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int sfd = sfopenfile(path.c_str(), 0);
    if (sfd >= 0 && sfclosefile(sfd) != 0) std::abort();
    sfd = sfopenfile(path.c_str(), 1);
    if (sfd >= 0) {
        int size = sfgetsize(sfd);
        sfresize(sfd, -(size / 3));
        sfwriteprop(sfd, "fuzz", "1", 1);
        bool updated = sfclosefile(sfd) == 0;
        // A header brought up to date must still be a header.
        sfd = sfopenfile(path.c_str(), 0);
        if (updated && sfd < 0) std::abort();
        if (sfd >= 0 && sfclosefile(sfd) != 0) std::abort();
    }
    return 0;
}
