// Float samples into a new soundfile: the conversions of the reading side reversed, so that what
// was read from a file of the same type writes back the same bytes.
#include "snd/sndint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Nearest whole number within [lo, hi]; NaN as 0.
std::int32_t quantise(double v, double lo, double hi) {
    if (!(v == v)) return 0;
    return std::int32_t(std::lrint(std::clamp(v, lo, hi)));
}

void to16(const float* in, unsigned char* out, int n) {
    for (int i = 0; i < n; ++i) {
        const auto v = std::int16_t(quantise(double(in[i]) * 32767.0, -32768, 32767));
        std::memcpy(out + 2 * i, &v, 2); // little-endian host, as the reading side
    }
}

void to24(const float* in, unsigned char* out, int n) {
    for (int i = 0; i < n; ++i) {
        // The reading side divides the value in the top three bytes of a word by 2^31 - 1.
        const std::int32_t v =
            quantise(double(in[i]) * (2147483647.0 / 256.0), -8388608.0, 8388607.0);
        out[3 * i] = std::uint8_t(v);
        out[3 * i + 1] = std::uint8_t(v >> 8);
        out[3 * i + 2] = std::uint8_t(v >> 16);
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
    // Converted in pieces of whole frames, at least one.
    const int piece = std::max(1, 8192 / f->channels) * f->channels;
    std::vector<unsigned char> out(std::size_t(std::min(count, piece)) * std::size_t(bytes));
    for (int done = 0; done < count;) {
        const int n = std::min(piece, count - done);
        if (bytes == 2)
            to16(buffer + done, out.data(), n);
        else if (bytes == 3)
            to24(buffer + done, out.data(), n);
        else
            std::memcpy(out.data(), buffer + done, std::size_t(n) * 4);
        if (sfappendsamples(f->sfd, out.data(), n * bytes) != n * bytes) return -1;
        done += n;
    }
    // What is read next comes from the file, not from a buffer filled before these.
    f->cursor = f->bufend = f->buffer;
    f->remaining = 0;
    return count;
}
