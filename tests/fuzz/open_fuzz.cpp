// Opens arbitrary bytes as a soundfile, read-only and for writing, and closes it again.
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
    for (int mode : {0, 1}) {
        int sfd = sfopenfile(path.c_str(), mode);
        if (sfd >= 0 && sfclosefile(sfd) != 0) std::abort();
    }
    return 0;
}
