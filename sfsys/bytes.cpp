#include "sfsys/bytes.h"

#include <cmath>

std::uint32_t getext80(const unsigned char* p) {
    const int sign = getbe16(p) & 0x8000;
    const int exponent = getbe16(p) & 0x7FFF;
    double value = std::ldexp(getbe32(p + 2) / 4294967296.0, exponent - 16382);
    if (sign) value = -value;
    value += 0.5;
    // A negative rate, or one no 32-bit count can hold, is no rate: 0, which the readers refuse.
    return value >= 1.0 && value < 4294967296.0 ? static_cast<std::uint32_t>(value) : 0;
}

void putext80(unsigned char* p, std::uint32_t rate) {
    int e = 0;
    const double m = std::frexp(double(rate), &e); // rate = m * 2^e, 0.5 <= m < 1
    putbe16(p, rate ? static_cast<std::uint16_t>(e + 16382) : 0);
    putbe32(p + 2, static_cast<std::uint32_t>(std::llround(std::ldexp(m, 32))));
    putbe32(p + 6, 0);
}
