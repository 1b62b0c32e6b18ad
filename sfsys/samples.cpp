// Sample data transfer: the presented sample stream (little-endian, 8-bit widened to 16 bits) over
// the file's own layout, with a position kept in stream bytes.
#include "sfsys/sfsysint.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// File offset of a stream position.
std::int64_t fileoffset(const SfFile* f, std::int64_t position) {
    return f->dataoffset + (sfeightbit(f) ? position / 2 : position);
}

// Bytes between the position and the end of the data, never negative.
std::int64_t remainingbytes(const SfFile* f) {
    return f->datasize > f->position ? f->datasize - f->position : 0;
}

// A transfer takes at most what is left of the data.
int within(const SfFile* f, int count) {
    return static_cast<int>(std::min<std::int64_t>(count, remainingbytes(f)));
}

// The exchanges are written as whole-word byte swaps, which the compiler turns into vector
// shuffles: this runs over every sample an AIFF file delivers.
std::uint16_t byteswap(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t byteswap(std::uint32_t v) { return __builtin_bswap32(v); }

template <class Word> void swapwords(unsigned char* p, int count) {
    constexpr int n = sizeof(Word);
    for (int i = 0; i + n <= count; i += n) {
        Word v;
        std::memcpy(&v, p + i, sizeof v);
        v = byteswap(v);
        std::memcpy(p + i, &v, sizeof v);
    }
}

// The byte loops below are the AIFF reader's hot path: built for AVX2 and the baseline, picked when
// the program loads (not under ThreadSanitizer, whose resolvers would run before it has started).
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SF_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SF_CLONES
#endif

// Five samples at a time through one byte shuffle: sixteen bytes are loaded, the sixteenth goes
// back as it was and is taken again with the next five. Each load comes before the store that
// overlaps it, which would otherwise stall it. What is left goes one sample at a time.
SF_CLONES void swap24(unsigned char* p, int count) {
    int i = 0;
#if defined(__GNUC__) && !defined(__clang__)
    using Bytes16 = unsigned char __attribute__((vector_size(16)));
    const Bytes16 order = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
    if (count >= 16) {
        Bytes16 v, next;
        std::memcpy(&v, p, 16);
        for (; i + 31 <= count; i += 15) {
            std::memcpy(&next, p + i + 15, 16);
            v = __builtin_shuffle(v, order);
            std::memcpy(p + i, &v, 16);
            v = next;
        }
        v = __builtin_shuffle(v, order);
        std::memcpy(p + i, &v, 16);
        i += 15;
    }
#endif
    for (; i + 3 <= count; i += 3) std::swap(p[i], p[i + 2]);
}

// A tail shorter than a group is copied as it is.
template <int N> void reversecopy(const unsigned char* from, unsigned char* to, int count) {
    int i = 0;
    for (; i + N <= count; i += N)
        for (int j = 0; j < N; ++j) to[i + j] = from[i + N - 1 - j];
    for (; i < count; ++i) to[i] = from[i];
}

int write(int sfd, const void* buffer, int count, bool blocks) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (f->readonly) return sffail(sferrreadonly, "Can't write to read only file");
    if (sfeightbit(f)) return sffail(sferrreadonly, "Can't write to 8bits/sample files");
    if (count < 0) count = 0;
    if (blocks) count &= ~511;
    count = within(f, count);
    if (count == 0) return 0;

    const void* out = buffer;
    std::unique_ptr<unsigned char[]> swapped;
    if (sfaiffkind(f->kind)) {
        swapped.reset(new (std::nothrow) unsigned char[std::size_t(count)]);
        if (!swapped) return sffail(sferrwrite, "Write error: can't allocate byte swap buffer");
        int size = blocks ? f->samplebits : sfcontainerbits(f);
        if (!sfstorecopy(size, static_cast<const unsigned char*>(buffer), swapped.get(), count,
                         blocks))
            return sffail(sferrrefused, blocks ? "cannot write unsupported sample format"
                                               : "unsupported sample format");
        out = swapped.get();
    }
    if (platform::files().write(f->handle, out, std::size_t(count)) != count) {
        // A half-done write has moved the pointer; a retry must land where the position says.
        sfsyncpointer(f);
        return sffail(sferrwrite, "Write error");
    }
    f->position += count;
    return count;
}

// Where a seek lands, within the data; -1 with the error set for a bad whence. With fits32, a
// place beyond 32 bits fails before anything moves.
std::int64_t seek(int sfd, std::int64_t offset, int whence, bool blocks, bool fits32) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    std::int64_t size = f->datasize;
    std::int64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = f->position; break;
    case 2: base = size; break;
    default: return sffail(sferrrefused, "illegal whence value in sfseek");
    }
    // Added without overflow, whatever a 64-bit caller asks for.
    std::int64_t target = offset >= 0 ? (offset > size - base ? size : base + offset)
                                      : (offset < -base ? 0 : base + offset);
    if (blocks) target &= ~std::int64_t(511);
    if (fits32 && target > INT32_MAX) return sffail(sferrrefused, sftoofar32);
    f->position = target;
    const std::int64_t at = fileoffset(f, target);
    if (platform::files().seek(f->handle, at, SEEK_SET) != at)
        return sffail(sferrread, "Seek error");
    return f->position;
}

// 8-bit samples become 16-bit ones in the same buffer. Working from the end down, each piece is
// first copied aside, so that its wider result can overwrite it; the pieces below stay untouched.
void widen8(unsigned char* buffer, int count, bool aiff) {
    constexpr int piece = 256;
    // Unsigned bytes with 128 as silence in WAVE files, signed ones in AIFF: flipping the top bit
    // turns the former into the latter. The low byte of every result is 0.
    const unsigned char flip = aiff ? 0x00 : 0x80;
    for (int end = count; end > 0;) {
        int start = end > piece ? end - piece : 0;
        unsigned char saved[piece];
        std::memcpy(saved, buffer + start, std::size_t(end - start));
        unsigned char* out = buffer + 2 * start;
        for (int i = 0; i < end - start; ++i) {
            out[2 * i] = 0;
            out[2 * i + 1] = saved[i] ^ flip;
        }
        end = start;
    }
}

} // namespace

int sfsyncpointer(SfFile* f) {
    const std::int64_t offset = fileoffset(f, std::min(f->position, f->datasize));
    return platform::files().seek(f->handle, offset, SEEK_SET) == offset ? 0 : 1;
}

int sfpresent(int kind, int container, unsigned char* buffer, int count) {
    const bool aiff = sfaiffkind(kind);
    switch (container) {
    case 8: widen8(buffer, count, aiff); return count * 2;
    case 16:
        if (aiff) swapwords<std::uint16_t>(buffer, count);
        return count;
    case 24:
        if (aiff) swap24(buffer, count);
        return count;
    case 32:
        if (aiff) swapwords<std::uint32_t>(buffer, count);
        return count;
    default: return -1;
    }
}

bool sfstorecopy(int size, const unsigned char* from, unsigned char* to, int count, bool blocks) {
    switch (size) {
    case 16: reversecopy<2>(from, to, count); return true;
    case 24:
        if (blocks) return false;
        reversecopy<3>(from, to, count);
        return true;
    case 32: reversecopy<4>(from, to, count); return true;
    default: return false;
    }
}

int sfreadsamples(int sfd, void* buffer, int count) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    count = within(f, std::max(count, 0));
    if (count == 0) return 0;
    if (sfeightbit(f)) count /= 2;
    if (sfreadbytes(f, buffer, count)) {
        sfsyncpointer(f);
        return sffail(sferrread, "Read error");
    }
    count = sfpresent(f->kind, sfcontainerbits(f), static_cast<unsigned char*>(buffer), count);
    if (count < 0) {
        sfsyncpointer(f);
        return sffail(sferrrefused, "unsupported sample format");
    }
    f->position += count;
    return count;
}

int sfwritesamples(int sfd, const void* buffer, int count) {
    return write(sfd, buffer, count, false);
}

int sfwriteblocks(int sfd, const void* buffer, int count) {
    return write(sfd, buffer, count, true);
}

int sfseek(int sfd, int offset, int whence) {
    return static_cast<int>(seek(sfd, offset, whence, false, true));
}

int sfseekblocks(int sfd, int offset, int whence) {
    return static_cast<int>(seek(sfd, offset, whence, true, true));
}

std::int64_t sfseek64(int sfd, std::int64_t offset, int whence) {
    return seek(sfd, offset, whence, false, false);
}

int sfgetsize(int sfd) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (f->datasize > INT32_MAX) return sffail(sferrrefused, sftoofar32);
    return static_cast<int>(f->datasize);
}

std::int64_t sfgetsize64(int sfd) {
    SfFile* f = sfgetfile(sfd);
    return f ? f->datasize : -1;
}
