#include "field/finite.h"

#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace field {

namespace {
// All exponent bits set: an infinity or a NaN, whatever the mantissa and sign.
inline bool nonfinite(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u;
}
} // namespace

std::size_t zerononfinite(float* samples, std::size_t count) {
    // Counted first in one pass that vectorises: almost every block has none.
    std::size_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) bad += nonfinite(samples[i]);
    if (bad == 0) return 0;
    for (std::size_t i = 0; i < count; ++i)
        if (nonfinite(samples[i])) samples[i] = 0.0f;
    return bad;
}

bool allfinite(const float* samples, std::size_t count) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) bad += nonfinite(samples[i]);
    return bad == 0;
}

void flushdenormals() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero
#endif
}

} // namespace field
