// Float sample access: refills the record's buffer from SFSYS in blocks and converts whole runs of
// samples at a time, so that the per-sample cost is one conversion and nothing else.
#include "snd/sndint.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "presented samples are little-endian");

namespace {

// Bytes a sample takes in the presented stream, by sample type; 0 where there is no size.
constexpr int samplebytes[8] = {2, 4, 1, 4, 3, 4, 3, 0};

int bytesof(const SndFile* f) {
    return f->sampletype >= 0 && f->sampletype < 8 ? samplebytes[f->sampletype] : 0;
}

bool readable(const SndFile* f) { return f->sampletype != sftype8 && bytesof(f) > 0; }

int unreadable() { return sndfail(sferrrefused, "attempted to read unknown sample format"); }

// The reciprocals give exactly the quotients of the divisions by 32767.0 and 2147483647.0,
// rounded to float the same way, and let the loops vectorise.
constexpr double inv16 = 1.0 / 32767.0;
constexpr double inv32 = 1.0 / 2147483647.0;
constexpr float inv16f = static_cast<float>(inv16);

// Three bytes, least significant first, in the top three bytes of a 32-bit word.
std::int32_t load24(const unsigned char* p) {
    std::uint32_t v =
        (std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 24);
    return static_cast<std::int32_t>(v);
}

// The conversion loops are the player's hot path: built for AVX-512, AVX2 and the baseline,
// picked when the program loads.
// (Not under ThreadSanitizer, whose instrumented resolvers would run before it has started.)
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SND_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SND_CLONES
#endif

SND_CLONES void from16(const unsigned char* src, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        std::int16_t v; // a plain load, which widens in one instruction (little-endian host)
        std::memcpy(&v, src + 2 * i, 2);
        // v / 32767 = a + a / 32767 with a = v / 32768 (exact); in single precision this gives
        // the correctly rounded quotient for every 16-bit value (checked for all of them, fused
        // or not), at twice the vector width of the double-precision product.
        const float a = static_cast<float>(v) * (1.0f / 32768.0f);
        out[i] = a + a * inv16f;
    }
}

SND_CLONES void from32(const unsigned char* src, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        std::int32_t v;
        std::memcpy(&v, src + 4 * i, 4);
        out[i] = static_cast<float>(v * inv32);
    }
}

// A value with its low byte clear has at most 24 significant bits: it converts to float exactly,
// and w / 2147483647 lies so close to w / 2^31 that both round to the same float (checked for
// every such value). So these need no double precision.
constexpr float inv31f = 1.0f / 2147483648.0f;

SND_CLONES void from32top24(const unsigned char* src, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        std::int32_t v;
        std::memcpy(&v, src + 4 * i, 4);
        out[i] = static_cast<float>(v & ~std::int32_t(0xFF)) * inv31f;
    }
}

SND_CLONES void from24(const unsigned char* src, float* out, int n, std::int32_t mask) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(load24(src + 3 * i) & mask) * inv31f;
}

// Converts n samples starting at src into out.
void convert(const SndFile* f, const unsigned char* src, float* out, int n, int rawints,
             std::int32_t validmask) {
    switch (f->sampletype) {
    case sftype16: from16(src, out, n); break;
    case sftypefloat: std::memcpy(out, src, std::size_t(n) * 4); break;
    case sftype32:
        if (rawints)
            std::memcpy(out, src, std::size_t(n) * 4);
        else
            from32(src, out, n);
        break;
    case sftype24: from24(src, out, n, -1); break;
    case sftype24in32: from32top24(src, out, n); break;
    case sftype20in24: from24(src, out, n, validmask); break;
    default: break;
    }
}

// A refill that leaves remaining at 0 or less, or fails, ends a read.
bool ready(SndFile* f) {
    if (f->remaining > 0) return true;
    if (f->remaining < 0) return false;
    if (sndfillbuffer(f) != 0) {
        f->readfailed = true;
        return false;
    }
    return f->remaining > 0;
}

// Whether the presented bytes are already the values asked for: floats, or raw 32-bit integers.
bool asstored(const SndFile* f, int rawints) {
    return f->sampletype == sftypefloat || (f->sampletype == sftype32 && rawints);
}

// sndgetpos and sndsetpos on a file whose samples have no size.
int nosize() { return sndfail(sferrrefused, "no sample size for this sample format"); }

constexpr const char* sndtoofar32 =
    "position or size beyond 2^31 samples: the 64-bit calls (sndgetpos64, sndgetsize64) give it";

// Moves to a sample position; with fits32 a place beyond 32 bits fails before anything moves.
std::int64_t setpos(int sndfd, std::int64_t offset, int whence, bool fits32) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    SndFile* f = sndgetfile(slot);
    if (!readable(f)) return nosize();
    const int size = bytesof(f);
    const std::int64_t end =
        f->source ? f->source->frames() * f->channels : sfgetsize64(f->sfd) / size;
    std::int64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1:
        base = sndgetpos64(sndfd);
        if (base < 0) return -1;
        break;
    case 2: base = end; break;
    default: return sndfail(sferrrefused, "illegal whence value in sndsetpos");
    }
    // Added without overflow; a place past the end of the data reads nothing from there.
    constexpr std::int64_t limit = std::int64_t(1) << 60;
    offset = std::clamp(offset, -limit, limit);
    std::int64_t target = std::clamp<std::int64_t>(base + offset, 0, limit);
    if (fits32 && target > INT32_MAX) {
        // Past the end of a file that 32 bits reach, the old clamp stands; only a real place
        // beyond them fails.
        if (end > INT32_MAX) return sndfail(sferrrefused, sndtoofar32);
        target = INT32_MAX;
    }
    if (f->source) return sndsourcesetpos(f, target);
    std::int64_t bytepos = target * size;
    std::int64_t blockstart = bytepos - bytepos % f->bufsize;
    if (sfseek64(f->sfd, blockstart, 0) < 0) return -1;
    f->atend = false;
    if (sndfillbuffer(f) != 0) {
        f->cursor = f->buffer;
        f->remaining = 0;
        return -1;
    }
    f->cursor = f->buffer + (bytepos - blockstart);
    f->remaining = static_cast<std::int32_t>((f->bufend - f->cursor) / size);
    return target;
}

} // namespace

int sndfillbuffer(SndFile* f) {
    if (f->atend) return 0;
    int got = sfreadsamples(f->sfd, f->buffer, f->bufsize);
    int result = 0;
    if (got < 0) {
        got = 0;
        result = 1;
    }
    if (got < f->bufsize) f->atend = true;
    f->bufend = f->buffer + got;
    f->cursor = f->buffer;
    f->remaining = bytesof(f) ? got / bytesof(f) : 0;
    return result;
}

int sndreadsample(float* out, int sndfd, int rawints) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    SndFile* f = sndgetfile(slot);
    if (!readable(f)) return unreadable();
    if (f->source) {
        const int got = sndsourceread(f, out, 1);
        return f->readfailed && got == 0 ? -1 : got;
    }
    if (f->remaining < 0) return 0;
    if (f->remaining == 0) {
        if (sndfillbuffer(f) != 0) return -1;
        if (f->remaining <= 0) return 0;
    }
    convert(f, f->cursor, out, 1, rawints,
            f->sampletype == sftype20in24 ? sfgetvalidmask(f->sfd) : -1);
    f->cursor += bytesof(f);
    --f->remaining;
    return 1;
}

int sndreadfloats(float* buffer, int count, int sndfd, int rawints) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    SndFile* f = sndgetfile(slot);
    f->readfailed = false;
    if (f->source) return sndsourceread(f, buffer, count);
    if (!readable(f)) {
        unreadable();
        return 0;
    }
    std::int32_t validmask = f->sampletype == sftype20in24 ? sfgetvalidmask(f->sfd) : -1;
    int size = bytesof(f);
    const bool direct = asstored(f, rawints);
    const int blocksamples = f->bufsize / size;
    int stored = 0;
    bool oneblock = false; // after a failed run, block by block as refills go
    while (stored < count) {
        if (direct && f->remaining == 0 && !f->atend && count - stored >= blocksamples) {
            // Nothing buffered and whole blocks wanted: read them straight into the caller's
            // memory in one SFSYS read. A run of whole blocks leaves the position and the end of
            // the data as refills of one block each would; a run that fails (the position stays)
            // is read again block by block, so that the blocks before the bad one still arrive.
            const int blocks =
                oneblock ? 1 : std::min((count - stored) / blocksamples, INT32_MAX / f->bufsize);
            const int want = blocks * f->bufsize;
            int got = sfreadsamples(f->sfd, buffer + stored, want);
            f->cursor = f->bufend = f->buffer;
            if (got < 0 && blocks > 1) {
                oneblock = true;
                continue;
            }
            if (got < want) f->atend = true;
            if (got < 0) f->readfailed = true;
            if (got <= 0) break;
            stored += got / size;
            continue;
        }
        if (!ready(f)) break;
        int n = std::min(count - stored, f->remaining);
        convert(f, f->cursor, buffer + stored, n, rawints, validmask);
        f->cursor += std::size_t(n) * std::size_t(size);
        f->remaining -= n;
        stored += n;
    }
    return stored;
}

int sndreadfailed(int sndfd) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    return sndgetfile(slot)->readfailed ? 1 : 0;
}

std::int64_t sndgetpos64(int sndfd) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    SndFile* f = sndgetfile(slot);
    if (!readable(f)) return nosize();
    if (f->source) return sndsourcegetpos(f);
    std::int64_t bytes = sfseek64(f->sfd, 0, 1);
    if (bytes < 0) return sndfail(sferrposition, "can't seek to find present position in file");
    if (f->atend) bytes = sfgetsize64(f->sfd);
    return bytes / bytesof(f) - (f->remaining > 0 ? f->remaining : 0);
}

std::int64_t sndsetpos64(int sndfd, std::int64_t offset, int whence) {
    return setpos(sndfd, offset, whence, false);
}

std::int64_t sndgetsize64(int sndfd) {
    const int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (const SndFile* f = sndgetfile(slot); f->source) return f->source->frames() * f->channels;
    std::int64_t here = sndgetpos64(sndfd);
    if (here < 0) return -1;
    std::int64_t size = sndsetpos64(sndfd, 0, 2);
    if (size < 0) sndfail(sferrposition, "can't seek to end of file to find size");
    if (sndsetpos64(sndfd, here, 0) < 0)
        return sndfail(sferrposition, "can't restore position after finding file size");
    return size;
}

int sndgetpos(int sndfd) {
    const std::int64_t here = sndgetpos64(sndfd);
    return here > INT32_MAX ? sndfail(sferrrefused, sndtoofar32) : static_cast<int>(here);
}

int sndsetpos(int sndfd, int offset, int whence) {
    return static_cast<int>(setpos(sndfd, offset, whence, true));
}

int sndgetsize(int sndfd) {
    const std::int64_t size = sndgetsize64(sndfd);
    return size > INT32_MAX ? sndfail(sferrrefused, sndtoofar32) : static_cast<int>(size);
}

// A container's samples come a frame at a time: a read or a place that ends inside a frame keeps
// the rest of it in the carry, so that sample counts of any size read on seamlessly.
int sndsourceread(SndFile* f, float* buffer, int count) {
    const auto channels = std::size_t(f->channels);
    const auto extra = std::size_t(f->source->nondiegetic());
    f->pairs.clear();
    // Room for the pair of every frame this read can reach (allocated once, then kept).
    if (extra > 0) f->pairs.reserve((std::size_t(count) / channels + 2) * extra);
    auto frames = [&](float* to, int n) {
        const std::size_t had = f->pairs.size();
        if (extra > 0) f->pairs.resize(had + std::size_t(n) * extra);
        const int got = f->source->read(to, n, extra > 0 ? f->pairs.data() + had : nullptr);
        if (extra > 0) f->pairs.resize(had + std::size_t(std::max(got, 0)) * extra);
        return got;
    };
    int stored = 0;
    while (stored < count) {
        if (f->carryat < f->carry.size()) {
            const std::size_t n =
                std::min(f->carry.size() - f->carryat, std::size_t(count - stored));
            std::copy_n(f->carry.data() + f->carryat, n, buffer + stored);
            f->carryat += n;
            stored += int(n);
            continue;
        }
        const int whole = (count - stored) / int(channels);
        if (whole > 0) {
            const int got = frames(buffer + stored, whole);
            stored += got * int(channels);
            if (got < whole) break;
            continue;
        }
        f->carry.resize(channels);
        f->carryat = 0;
        if (frames(f->carry.data(), 1) != 1) {
            f->carry.clear();
            break;
        }
    }
    if (f->source->failed()) f->readfailed = true;
    return stored;
}

std::int64_t sndsourcesetpos(SndFile* f, std::int64_t target) {
    const auto channels = std::int64_t(f->channels);
    f->carry.clear();
    f->carryat = 0;
    if (!f->source->seek(target / channels)) {
        return sndfail(sferrread, "the file cannot be positioned there");
    }
    const std::int64_t within = target % channels;
    if (within > 0 && target / channels < f->source->frames()) {
        f->carry.resize(std::size_t(channels));
        if (f->source->read(f->carry.data(), 1) != 1) {
            f->carry.clear();
            return sndfail(sferrread, "the file cannot be read there");
        }
        f->carryat = std::size_t(within);
    }
    return std::min(target, f->source->frames() * channels);
}

std::int64_t sndsourcegetpos(const SndFile* f) {
    const std::int64_t pending = std::int64_t(f->carry.size() - f->carryat);
    return f->source->position() * f->channels - pending;
}

int sndreadheadlocked(int sndfd, float* pair, int frames) {
    const int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    const SndFile* f = sndgetfile(slot);
    if (!f->source || f->source->nondiegetic() == 0) return 0;
    const auto extra = std::size_t(f->source->nondiegetic());
    const std::size_t n = std::min(std::size_t(std::max(frames, 0)), f->pairs.size() / extra);
    std::copy_n(f->pairs.data(), n * extra, pair);
    return int(n);
}
