/*
 * Reads numbers and shared chunk structures at the current offset of an open soundfile, as the
 * header readers need them. Data passes through sfreadbytes, where a short read is a failure, and
 * a load helper then decodes the bytes in the wanted order. In a chunk walk, sfreadchunk notes
 * where a body starts and sfnextchunk moves to its end. The PEAK and property readers expect the
 * chunk's header to be read already and store what they find in the record.
 */
#include "sfsys/sfsysint.h"

#include "sfsys/bytes.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

// A single read call must deliver the full count: 10 bytes where 12 were asked for give 1. A
// negative result also prints the errno text, while a short read fails silently.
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

namespace {
// Reads N bytes and hands them to a load helper.
template <int N, class T> int readas(SfFile* file, T* out, T (*load)(const unsigned char*)) {
    unsigned char b[std::size_t(N)];
    if (sfreadbytes(file, b, N)) return 1;
    *out = load(b);
    return 0;
}
} // namespace

int sfreadle16(SfFile* file, std::uint16_t* out) { return readas<2>(file, out, getle16); }
int sfreadle32(SfFile* file, std::uint32_t* out) { return readas<4>(file, out, getle32); }
int sfreadbe16(SfFile* file, std::uint16_t* out) { return readas<2>(file, out, getbe16); }
int sfreadbe32(SfFile* file, std::uint32_t* out) { return readas<4>(file, out, getbe32); }
int sfreadext80(SfFile* file, std::uint32_t* rate) { return readas<10>(file, rate, getext80); }

int sfreadchunk(SfFile* f, SfChunk* c, bool bigendian) {
    // The tag is read big-endian in either kind of file, to match the numbers sftag makes;
    // bigendian decides the order of the size alone.
    if (sfreadbe32(f, &c->tag) || (bigendian ? sfreadbe32 : sfreadle32)(f, &c->size)) return 1;
    c->body = platform::files().seek(f->handle, 0, SEEK_CUR);
    return c->body < 0 ? 1 : 0;
}

int sfnextchunk(SfFile* f, std::int64_t next) {
    auto& fs = platform::files();
    const std::int64_t here = fs.seek(f->handle, 0, SEEK_CUR);
    if (here < 0) return 1;
    return here < next && fs.seek(f->handle, next, SEEK_SET) != next ? 1 : 0;
}

int sfnextchunk(SfFile* f, const SfChunk& c) { return sfnextchunk(f, c.next()); }

SfPeakRead sfreadpeakchunk(SfFile* f, std::uint32_t size, bool bigendian) {
    auto read32 = bigendian ? sfreadbe32 : sfreadle32;
    delete[] f->peaks; // a later PEAK chunk replaces an earlier one
    f->peaks = new (std::nothrow) PeakEntry[f->channels]{};
    if (!f->peaks) return SfPeakRead::nomemory;
    // Shorter than version and timestamp: read nothing, since its fields would come from the
    // next chunk.
    std::uint32_t version = 1;
    // A size below 8 skips this read and keeps version 1, so the refusal below reports a short
    // chunk and not an unknown version.
    if (size >= 8 && read32(f, &version)) return SfPeakRead::readfailed;
    // Two channels need 8 + 2 * 8 = 24 bytes.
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
    // The offset of the first entry, just past version and timestamp.
    f->peakpos = here;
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
    // The 4 signature bytes are already read: a size of 9 leaves 5 bytes of text, then one pad
    // byte.
    const std::int64_t area = std::int64_t(size) - 4;
    if (here < 0 || filesize < 0 || area > filesize - here) return SfAreaRead::readfailed;
    // An empty area still gets a one-byte buffer. So does a negative one (size below 4), which
    // then fails because sfreadbytes refuses a negative count.
    auto* buffer = new (std::nothrow) unsigned char[area > 0 ? std::size_t(area) : 1];
    if (!buffer) return SfAreaRead::nomemory;
    f->proppos = here;
    // Must be set before sfparseprops, which takes the length of the text from it.
    f->propsize = static_cast<std::int32_t>(area);
    int bad = sfreadbytes(f, buffer, static_cast<int>(area));
    if (!bad) sfparseprops(f, buffer);
    delete[] buffer;
    unsigned char pad;
    if (bad || ((size & 1) && sfreadbytes(f, &pad, 1))) return SfAreaRead::readfailed;
    return SfAreaRead::done;
}
