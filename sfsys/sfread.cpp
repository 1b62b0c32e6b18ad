#include "sfsys/sfsysint.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdio>

int sfreadbytes(SfFile* file, void* buffer, int count) {
    if (!file || file->handle < 0 || count < 0) return 1;
    long got = platform::files().read(file->handle, buffer, static_cast<std::size_t>(count));
    if (got < 0) {
        std::string text = platform::errortext(errno);
        std::fputs(text.c_str(), stderr);
        std::fputc('\n', stderr);
        return 1;
    }
    return got == count ? 0 : 1;
}

int sfreadle16(SfFile* file, std::uint16_t* out) {
    unsigned char b[2];
    if (sfreadbytes(file, b, 2)) return 1;
    *out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return 0;
}

int sfreadle32(SfFile* file, std::uint32_t* out) {
    unsigned char b[4];
    if (sfreadbytes(file, b, 4)) return 1;
    *out = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
    return 0;
}

int sfreadbe16(SfFile* file, std::uint16_t* out) {
    unsigned char b[2];
    if (sfreadbytes(file, b, 2)) return 1;
    *out = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return 0;
}

int sfreadbe32(SfFile* file, std::uint32_t* out) {
    unsigned char b[4];
    if (sfreadbytes(file, b, 4)) return 1;
    *out = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
    return 0;
}
