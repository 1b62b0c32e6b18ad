// New WAVE soundfiles, grown by appending: the header is written whole at creation with every field
// the close-time update rewrites in place (a JUNK chunk the size of ds64 among them, so that the
// file can become RF64 without moving its data), then read back by the WAVE reader so that the
// record is exactly what opening the file would give.
#include "sfsys/sfsysint.h"

#include "sfsys/bytes.h"

#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

std::int64_t sfriffmost = 0xFFFFFFFF;
std::int64_t sfupdatems = 2000;

namespace {

std::int64_t nowms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int bytesoftype(int type) {
    switch (type) {
    case sftype16: return 2;
    case sftype24: return 3;
    case sftypefloat: return 4;
    default: return 0;
    }
}

// Why a description cannot be made, or nullptr.
const char* refusal(const SfNewFile* w) {
    if (!w) return "can't create soundfile - no description";
    const int bytes = bytesoftype(w->sampletype);
    if (bytes == 0) return "can't create soundfile - sample type not 16-bit, 24-bit or float";
    if (w->channels < 1 || w->channels > 65535 / bytes)
        return "can't create soundfile - channel count out of range";
    if (w->samplerate < 1) return "can't create soundfile - bad sample rate";
    switch (w->kind) {
    case sfnewwave:
    case sfnewwavex: return nullptr;
    case sfnewamb:
        return w->channels >= 3 && w->channels <= 16
                   ? nullptr
                   : "can't create soundfile - B-format takes 3 to 16 channels";
    case sfnewambix: {
        const int order = int(std::lround(std::sqrt(double(w->channels)))) - 1;
        return order >= 1 && order <= 7 && (order + 1) * (order + 1) == w->channels
                   ? nullptr
                   : "can't create soundfile - ambiX takes (N+1)^2 channels for orders 1 to 7";
    }
    default: return "can't create soundfile - unknown kind";
    }
}

struct Header {
    std::vector<unsigned char> bytes;
    void tag(const char (&t)[5]) { bytes.insert(bytes.end(), t, t + 4); }
    void le16(std::uint32_t v) {
        unsigned char b[2];
        putle16(b, std::uint16_t(v));
        bytes.insert(bytes.end(), b, b + 2);
    }
    void le32(std::uint32_t v) {
        unsigned char b[4];
        putle32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
};

Header headerfor(const SfNewFile* w) {
    const int bytes = bytesoftype(w->sampletype);
    const bool isfloat = w->sampletype == sftypefloat;
    const bool extensible = w->kind != sfnewwave;
    const auto align = std::uint32_t(bytes * w->channels);
    Header h;
    h.tag(w->bw64 ? "BW64" : "RIFF");
    h.le32(0); // the form's size, below
    h.tag("WAVE");
    // ds64 (riffSize, dataSize, sampleCount, no table), or a JUNK chunk holding its place.
    h.tag(w->bw64 ? "ds64" : "JUNK");
    h.le32(28);
    h.zeros(28);
    h.tag("fmt ");
    h.le32(extensible ? 40 : isfloat ? 18 : 16);
    h.le16(extensible ? 0xFFFE : isfloat ? 3 : 1);
    h.le16(std::uint32_t(w->channels));
    h.le32(std::uint32_t(w->samplerate));
    h.le32(std::uint32_t(w->samplerate) * align);
    h.le16(align);
    h.le16(std::uint32_t(8 * bytes));
    if (extensible) {
        h.le16(22);
        h.le16(std::uint32_t(8 * bytes)); // valid bits
        h.le32(w->kind == sfnewwavex ? w->chanmask : 0);
        const unsigned char* guid = w->kind == sfnewamb ? (isfloat ? sfguidbfloat : sfguidbpcm)
                                                        : (isfloat ? sfguidfloat : sfguidpcm);
        h.bytes.insert(h.bytes.end(), guid, guid + 16);
    } else if (isfloat) {
        h.le16(0);
    }
    if (isfloat) { // the frame count, which readers of non-PCM data look for
        h.tag("fact");
        h.le32(4);
        h.le32(0);
    }
    h.tag("PEAK");
    h.le32(8 + 8 * std::uint32_t(w->channels));
    h.le32(1); // version
    h.le32(std::uint32_t(std::time(nullptr)));
    h.zeros(8 * std::size_t(w->channels));
    h.tag("data");
    // BW64 keeps the data's size in ds64 alone.
    h.le32(w->bw64 ? 0xFFFFFFFF : 0);
    putle32(&h.bytes[4], w->bw64 ? 0xFFFFFFFF : std::uint32_t(h.bytes.size() - 8));
    if (w->bw64) putle64(&h.bytes[20], h.bytes.size() - 8);
    return h;
}

// The magnitude of one sample of each type, compared as it is stored (whole numbers for the
// integer types), and that magnitude as the float the reading side gives.
struct Of16 {
    static constexpr int bytes = 2;
    int magnitude(const unsigned char* p) const {
        const int v = std::int16_t(getle16(p));
        return v < 0 ? -v : v;
    }
    int loose(const unsigned char* p) const { return magnitude(p); }
    float value(int m) const { return float(m) / 32767.0f; }
};
struct Of24 {
    static constexpr int bytes = 3;
    int magnitude(const unsigned char* p) const {
        const int v = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                   std::uint32_t(p[2]) << 24) >>
                      8;
        return v < 0 ? -v : v;
    }
    // The same from four bytes, the last one the next sample's, where there is a next one: a load
    // the compiler can vectorise.
    int loose(const unsigned char* p) const {
        std::int32_t w;
        std::memcpy(&w, p, 4); // little-endian host
        const int v = std::int32_t(std::uint32_t(w) << 8) >> 8;
        return v < 0 ? -v : v;
    }
    // The three bytes at the top of a word, over 2^31 - 1.
    float value(int m) const { return float(double(m) * 256.0 / 2147483647.0); }
};
struct OfFloat {
    static constexpr int bytes = 4;
    float magnitude(const unsigned char* p) const {
        float v;
        std::memcpy(&v, p, 4);
        return std::fabs(v);
    }
    float loose(const unsigned char* p) const { return magnitude(p); }
    float value(float m) const { return m; }
};

// The largest 24-bit magnitudes of the first samples into lanes (lane j takes the samples of
// channel j % channels): four samples from each twelve bytes, in registers, as the compiler does
// not for three-byte samples. How many samples it took, a whole number of frames; 0 where the
// lanes would not hold a whole number of frames and of fours.
std::int64_t flat24(const unsigned char* p, std::int64_t samples, int channels, int* lane) {
#ifdef __SSE2__
    int width = channels;
    while (width % 4 != 0) width += channels;
    if (width > 64) return 0;
    const int fours = width / 4;
    __m128i top[16];
    for (int v = 0; v < fours; ++v) top[v] = _mm_setzero_si128();
    std::int64_t s = 0;
    // Each load takes sixteen bytes for twelve: it stops while four more are there.
    for (; (s + width) * 3 + 4 <= samples * 3; s += width) {
        const unsigned char* q = p + 3 * s;
        for (int v = 0; v < fours; ++v) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12 * v));
            __m128i x =
                _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, _mm_srli_si128(a, 3)),
                                   _mm_unpacklo_epi32(_mm_srli_si128(a, 6), _mm_srli_si128(a, 9)));
            x = _mm_srai_epi32(_mm_slli_epi32(x, 8), 8);
            const __m128i sign = _mm_srai_epi32(x, 31);
            x = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
            const __m128i more = _mm_cmpgt_epi32(x, top[v]);
            top[v] = _mm_or_si128(_mm_and_si128(more, x), _mm_andnot_si128(more, top[v]));
        }
    }
    for (int v = 0; v < fours; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane + 4 * v), top[v]);
    return s;
#else
    (void)p, (void)samples, (void)channels, (void)lane;
    return 0;
#endif
}

// The largest magnitude of each channel into the PEAK entries (a NaN never enters); first is the
// number of the first frame. The largest of each channel first, in one flat pass over the
// interleaved samples into lanes a whole number of frames wide (each lane one channel's), which
// vectorises; then, only for a channel whose peak grew, the first frame that holds it.
template <class Of>
void notepeaksof(SfFile* f, const unsigned char* p, std::int64_t frames, std::int64_t first) {
    const Of of;
    using Magnitude = decltype(of.magnitude(p));
    const int channels = f->channels;
    constexpr int lanes = 64;
    Magnitude lane[lanes] = {};
    std::vector<Magnitude> wide;
    Magnitude* top = lane;
    if (channels <= lanes) {
        const std::int64_t width = lanes / channels * channels, samples = frames * channels;
        std::int64_t s = 0;
        if constexpr (std::is_same_v<Of, Of24>) s = flat24(p, samples, channels, lane);
        // The last sample is left to the loop after, which reads no byte past it.
        for (; s + width < samples; s += width) {
            const unsigned char* q = p + std::size_t(s) * Of::bytes;
            for (std::int64_t j = 0; j < width; ++j) {
                const Magnitude m = of.loose(q + std::size_t(j) * Of::bytes);
                lane[j] = m > lane[j] ? m : lane[j];
            }
        }
        for (std::int64_t j = 0; s + j < samples; ++j) {
            const Magnitude m = of.magnitude(p + std::size_t(s + j) * Of::bytes);
            lane[j] = m > lane[j] ? m : lane[j];
        }
        for (int j = channels; j < lanes; ++j)
            lane[j % channels] = lane[j] > lane[j % channels] ? lane[j] : lane[j % channels];
    } else {
        wide.assign(std::size_t(channels), Magnitude{});
        top = wide.data();
        for (int c = 0; c < channels; ++c) {
            const unsigned char* q = p + std::size_t(c) * Of::bytes;
            for (std::int64_t i = 0; i < frames; ++i, q += f->blockalign) {
                const Magnitude m = of.magnitude(q);
                top[c] = m > top[c] ? m : top[c];
            }
        }
    }
    for (int c = 0; c < channels; ++c) {
        if (!(top[c] > 0) || !(of.value(top[c]) > f->peaks[c].value)) continue;
        const unsigned char* q = p + std::size_t(c) * Of::bytes;
        std::int64_t at = 0;
        while (at < frames && of.magnitude(q) != top[c]) ++at, q += f->blockalign;
        f->peaks[c].value = of.value(top[c]);
        at += first;
        f->peaks[c].position = at > 0xFFFFFFFF ? 0xFFFFFFFFu : std::uint32_t(at);
    }
}

void notepeaks(SfFile* f, const unsigned char* p, std::int64_t frames, std::int64_t first) {
    switch (f->newtype) {
    case sftype16: notepeaksof<Of16>(f, p, frames, first); break;
    case sftype24: notepeaksof<Of24>(f, p, frames, first); break;
    default: notepeaksof<OfFloat>(f, p, frames, first); break;
    }
}

// A RIFF file whose sizes would no longer fit becomes RF64 where it stands: its JUNK chunk turns
// into ds64, and the update writes the sizes there from now on.
int promote(SfFile* f) {
    if (f->junkpos < 0)
        return sffail(sferrrefused, "can't grow soundfile past 4 GiB - no room for ds64");
    auto& fs = platform::files();
    // ds64's sizes first, for the data written so far, while the chunk still reads as JUNK: a
    // writer killed at any point after leaves a file whose sizes are all there.
    unsigned char sizes[24];
    putle64(sizes, std::uint64_t(f->dataoffset + f->datasize - 8));
    putle64(sizes + 8, std::uint64_t(f->datasize));
    putle64(sizes + 16, std::uint64_t(f->datasize / f->blockalign));
    unsigned char head[8] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char ds64[4] = {'d', 's', '6', '4'};
    const unsigned char wide[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (fs.seek(f->handle, f->junkpos, SEEK_SET) != f->junkpos ||
        fs.write(f->handle, sizes, 24) != 24 || fs.seek(f->handle, 0, SEEK_SET) != 0 ||
        fs.write(f->handle, head, 8) != 8 ||
        fs.seek(f->handle, f->junkpos - 8, SEEK_SET) != f->junkpos - 8 ||
        fs.write(f->handle, ds64, 4) != 4 ||
        fs.seek(f->handle, f->dataoffset - 4, SEEK_SET) != f->dataoffset - 4 ||
        fs.write(f->handle, wide, 4) != 4)
        return sffail(sferrwrite, "write error turning soundfile into RF64");
    f->container = SfContainer::rf64;
    f->ds64pos = f->junkpos;
    f->datainds64 = true;
    f->junkpos = -1;
    return 0;
}

// The fact chunk's frame count of an extensible float file, which the close-time update leaves as
// it found it in files it opened: a file made here counts its frames from the start.
int updatefact(SfFile* f) {
    if (f->formattag != 0xFFFE || f->factpos <= 0) return 0;
    const std::int64_t frames = f->datasize / f->blockalign;
    unsigned char b[4];
    putle32(b, frames > 0xFFFFFFFF ? 0xFFFFFFFFu : std::uint32_t(frames));
    auto& fs = platform::files();
    return fs.seek(f->handle, f->factpos, SEEK_SET) == f->factpos && fs.write(f->handle, b, 4) == 4
               ? 0
               : sffail(sferrwrite,
                        "SFSYS98: Write error: Can't update fact chunk for floatsam file");
}

} // namespace

int sfupdatenew(SfFile* f) {
    f->updatedat = nowms();
    if (sfupdatewave(f, std::uint32_t(std::time(nullptr))) != 0 || updatefact(f) != 0) return -1;
    return sfsyncpointer(f) ? sffail(sferrwrite, "write error updating soundfile header") : 0;
}

int sfcreatefile(const char* name, const SfNewFile* what) {
    if (const char* why = refusal(what)) return sffail(sferrrefused, why);
    if (!name || !*name) return sffail(sferrrejected, "Illegal filename");
    // A name the file could not be opened by again (no sound extension, ...) is refused before
    // an existing file of that name is emptied.
    char* full = sffullname(name);
    if (!full) return -1;
    delete[] full;
    const Header h = headerfor(what);
    auto& fs = platform::files();
    platform::OpenFailure why;
    const int handle = fs.create(name, &why);
    if (handle < 0)
        return sffail(sferrrejected, why == platform::OpenFailure::badname
                                         ? "Illegal filename"
                                         : "can't create soundfile - no access, or not a file");
    if (fs.write(handle, h.bytes.data(), h.bytes.size()) != long(h.bytes.size())) {
        fs.close(handle);
        return sffail(sferrwrite, "write error creating soundfile header");
    }
    const int sfd = sfadopt(name, handle);
    if (sfd < 0) return -1;
    SfFile* f = sfgetfile(sfd);
    f->created = true;
    f->newtype = what->sampletype;
    f->junkpos = what->bw64 ? -1 : 20;
    f->updatedat = nowms();
    return sfd;
}

int sfaddchunk(int sfd, const char* tag, const void* data, int size) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (!f->created || f->datasize != 0)
        return sffail(sferrrefused, "chunks go into a file made by sfcreatefile before its data");
    static const char* const ours[] = {"RIFF", "BW64", "RF64", "ds64", "JUNK",
                                       "fmt ", "fact", "PEAK", "data"};
    if (!tag || std::strlen(tag) != 4 || size < 0 || size > (16 << 20) || (size > 0 && !data) ||
        std::any_of(std::begin(ours), std::end(ours),
                    [tag](const char* t) { return std::memcmp(t, tag, 4) == 0; }))
        return sffail(sferrrefused, "add a chunk of its own four-character tag, up to 16 MiB");
    // In place of the data's header, which follows it again.
    std::vector<unsigned char> b(8 + std::size_t(size) + std::size_t(size & 1) + 8, 0);
    std::memcpy(b.data(), tag, 4);
    putle32(&b[4], std::uint32_t(size));
    if (size > 0) std::memcpy(&b[8], data, std::size_t(size));
    unsigned char* next = &b[b.size() - 8];
    std::memcpy(next, "data", 4);
    putle32(next + 4, f->container == SfContainer::riff ? 0 : 0xFFFFFFFF);
    auto& fs = platform::files();
    const std::int64_t at = f->dataoffset - 8;
    if (fs.seek(f->handle, at, SEEK_SET) != at ||
        fs.write(f->handle, b.data(), b.size()) != long(b.size()))
        return sffail(sferrwrite, "write error adding a chunk to the soundfile");
    f->dataoffset = at + std::int64_t(b.size());
    f->datachanged = 1;
    return sfupdatenew(f);
}

int sfappendsamples(int sfd, const void* buffer, int count) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (!f->created) return sffail(sferrrefused, "can only append to a file made by sfcreatefile");
    if (count < 0 || count % f->blockalign != 0 || (count > 0 && !buffer))
        return sffail(sferrrefused, "append whole sample frames");
    if (count == 0) return 0;
    const std::int64_t end = f->dataoffset + f->datasize;
    if (f->container == SfContainer::riff && end + count - 8 > sfriffmost && promote(f) != 0)
        return -1;
    auto& fs = platform::files();
    if (fs.seek(f->handle, end, SEEK_SET) != end ||
        fs.write(f->handle, buffer, std::size_t(count)) != count) {
        // What did get written stays beyond the data; the header still ends the data before it.
        sfsyncpointer(f);
        return sffail(sferrwrite, "write error appending to soundfile");
    }
    notepeaks(f, static_cast<const unsigned char*>(buffer), count / f->blockalign,
              f->datasize / f->blockalign);
    f->datasize += count;
    f->datachanged = 1;
    f->position = f->datasize;
    if (nowms() - f->updatedat >= sfupdatems && sfupdatenew(f) != 0) return -1;
    return count;
}

int sfupdateheader(int sfd) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (!f->created) return sffail(sferrrefused, "can only update a file made by sfcreatefile");
    return sfupdatenew(f);
}
