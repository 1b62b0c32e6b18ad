#include "sfsys/sfsysint.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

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

SfPeakRead sfreadpeak(SfFile* f, std::uint32_t size, bool bigendian) {
    auto read32 = bigendian ? sfreadbe32 : sfreadle32;
    delete[] f->peaks; // a later PEAK chunk replaces an earlier one
    f->peaks = new (std::nothrow) PeakEntry[f->channels]{};
    if (!f->peaks) return SfPeakRead::nomemory;
    // Shorter than version and timestamp: read nothing, since its fields would come from the
    // next chunk.
    std::uint32_t version = 1;
    if (size >= 8 && read32(f, &version)) return SfPeakRead::readfailed;
    const bool fits = size >= 8 + 8 * std::uint64_t(f->channels);
    if (version != 1 || !fits) {
        std::fputs(version != 1 ? "\nunknown PEAK version!" : "\nPEAK chunk too short!", stderr);
        delete[] f->peaks;
        f->peaks = nullptr;
        return SfPeakRead::done;
    }
    if (read32(f, &f->peaktime)) return SfPeakRead::readfailed;
    std::int64_t here = platform::files().seek(f->handle, 0, SEEK_CUR);
    if (here < 0) return SfPeakRead::readfailed;
    f->peakpos = static_cast<std::int32_t>(here);
    for (int c = 0; c < f->channels; ++c) {
        std::uint32_t bits;
        if (read32(f, &bits) || read32(f, &f->peaks[c].position)) return SfPeakRead::readfailed;
        std::memcpy(&f->peaks[c].value, &bits, 4);
    }
    return SfPeakRead::done;
}

SfAreaRead sfreadproparea(SfFile* f, std::uint32_t size) {
    auto& fs = platform::files();
    const std::int64_t here = fs.seek(f->handle, 0, SEEK_CUR);
    const std::int64_t filesize = fs.size(f->handle);
    const std::int64_t area = std::int64_t(size) - 4;
    if (here < 0 || filesize < 0 || area > filesize - here) return SfAreaRead::readfailed;
    auto* buffer = new (std::nothrow) unsigned char[area > 0 ? area : 1];
    if (!buffer) return SfAreaRead::nomemory;
    f->proppos = static_cast<std::int32_t>(here);
    f->propsize = static_cast<std::int32_t>(area);
    int bad = sfreadbytes(f, buffer, static_cast<int>(area));
    if (!bad) sfparseprops(f, buffer);
    delete[] buffer;
    unsigned char pad;
    if (bad || ((size & 1) && sfreadbytes(f, &pad, 1))) return SfAreaRead::readfailed;
    return SfAreaRead::done;
}
