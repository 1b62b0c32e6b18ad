// Float samples into a new soundfile: the conversions of the reading side reversed, so that what
// was read from a file of the same type writes back the same bytes.
#include "snd/sndint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Nearest whole number (halves away from 0) within [lo, hi]; NaN as 0. In float with no calls,
// so that the loops vectorise; a sample read from a file of the type comes back to its value.
inline float scaled(float v, float scale, float lo, float hi) {
    float x = v == v ? v * scale : 0.0f;
    x = x < lo ? lo : x > hi ? hi : x;
    return x + (x >= 0 ? 0.5f : -0.5f);
}

void to16(const float* in, unsigned char* out, int n) {
    int i = 0;
#ifdef __SSE2__
    // Eight at a time: NaN to 0, clamped, halves away from 0, truncated and packed; the same
    // values as the loop below, which the compiler's own vectorising made three times as slow.
    const __m128 scale = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f),
                 hi = _mm_set1_ps(32767.0f), half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
    auto whole = [&](const float* p) {
        __m128 x = _mm_loadu_ps(p);
        x = _mm_and_ps(_mm_mul_ps(x, scale), _mm_cmpord_ps(x, x));
        x = _mm_min_ps(_mm_max_ps(x, lo), hi);
        return _mm_cvttps_epi32(_mm_add_ps(x, _mm_or_ps(_mm_and_ps(x, sign), half)));
    };
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_packs_epi32(whole(in + i), whole(in + i + 4)));
#endif
    for (; i < n; ++i) {
        const auto v = std::int16_t(scaled(in[i], 32767.0f, -32768.0f, 32767.0f));
        std::memcpy(out + 2 * i, &v, 2); // little-endian host, as the reading side
    }
}

void to24(const float* in, unsigned char* out, int n) {
    // Whole numbers first, in a loop that vectorises; in double, as a float holds 24 bits of the
    // product and no more. The reading side divides the value in the top three bytes of a word by
    // 2^31 - 1.
    constexpr int chunk = 1024;
    std::int32_t v[chunk];
    for (int at = 0; at < n; at += chunk) {
        const int m = std::min(chunk, n - at);
        int i = 0;
#ifdef __SSE2__
        // Four at a time, the same steps in double.
        const __m128d scale = _mm_set1_pd(2147483647.0 / 256.0), lo = _mm_set1_pd(-8388608.0),
                      hi = _mm_set1_pd(8388607.0), half = _mm_set1_pd(0.5),
                      sign = _mm_set1_pd(-0.0);
        auto whole = [&](__m128d x) {
            x = _mm_min_pd(_mm_max_pd(_mm_mul_pd(x, scale), lo), hi);
            return _mm_cvttpd_epi32(_mm_add_pd(x, _mm_or_pd(_mm_and_pd(x, sign), half)));
        };
        for (; i + 4 <= m; i += 4) {
            __m128 x = _mm_loadu_ps(in + at + i);
            x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i),
                             _mm_unpacklo_epi64(whole(_mm_cvtps_pd(x)),
                                                whole(_mm_cvtps_pd(_mm_movehl_ps(x, x)))));
        }
#endif
        for (; i < m; ++i) {
            const float s = in[at + i];
            double x = s == s ? double(s) * (2147483647.0 / 256.0) : 0.0;
            x = x < -8388608.0 ? -8388608.0 : x > 8388607.0 ? 8388607.0 : x;
            v[i] = std::int32_t(x + (x >= 0 ? 0.5 : -0.5));
        }
        unsigned char* o = out + 3 * std::size_t(at);
        // Four bytes at a time, each overwriting the spare top byte of the one before
        // (little-endian host); the last three on their own.
        for (int k = 0; k + 1 < m; ++k) std::memcpy(o + 3 * k, &v[k], 4);
        std::memcpy(o + 3 * (m - 1), &v[m - 1], 3);
    }
}

} // namespace

int sndwritefloats(const float* buffer, int count, int sndfd) {
    const int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    SndFile* f = sndgetfile(slot);
    const int bytes = f->sampletype == sftype16      ? 2
                      : f->sampletype == sftype24    ? 3
                      : f->sampletype == sftypefloat ? 4
                                                     : 0;
    if (bytes == 0) return sndfail(sferrrefused, "can only write 16-bit, 24-bit or float files");
    if (count < 0 || f->channels < 1 || count % f->channels != 0 || (count > 0 && !buffer))
        return sndfail(sferrrefused, "write whole sample frames");
    // Floats go as they are; integers are converted in pieces of whole frames in the record's
    // buffer (a frame larger than it in one of its own).
    if (bytes == 4) {
        const int piece = std::max(1, (1 << 20) / f->channels) * f->channels;
        for (int done = 0; done < count;) {
            const int n = std::min(piece, count - done);
            if (sfappendsamples(f->sfd, buffer + done, n * 4) != n * 4) return -1;
            done += n;
        }
    } else {
        const int frame = f->channels * bytes;
        const int piece = std::max(1, sndbuffersize / frame) * f->channels;
        std::vector<unsigned char> own;
        unsigned char* out = f->buffer;
        if (frame > sndbuffersize) {
            own.resize(std::size_t(frame));
            out = own.data();
        }
        for (int done = 0; done < count;) {
            const int n = std::min(piece, count - done);
            (bytes == 2 ? to16 : to24)(buffer + done, out, n);
            if (sfappendsamples(f->sfd, out, n * bytes) != n * bytes) return -1;
            done += n;
        }
    }
    // What is read next comes from the file, not from a buffer filled before these.
    f->cursor = f->bufend = f->buffer;
    f->remaining = 0;
    return count;
}
