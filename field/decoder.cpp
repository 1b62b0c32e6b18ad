/*
 * Each four-float frame becomes four feeds by signs alone: W counts equally in all, X adds at the
 * front, Y at the left.
 */
#include "field/decoder.h"

namespace field {

void squaredecode(float* frames, int count) {
    constexpr double g = 0.707;  // X and Y
    constexpr double k = 0.3333; // every sum
    for (int i = 0; i < count; ++i) {
        float* f = frames + 4 * i;
        // W, X and Y are copied out first because the feeds overwrite the same floats.
        const double w = f[0], x = g * f[1], y = g * f[2];
        const double fl = k * ((y + x) + w);
        const double fr = k * ((x + w) - y);
        const double bl = k * ((w - x) + y);
        const double br = k * ((w - x) - y);
        f[0] = static_cast<float>(fl);
        f[1] = static_cast<float>(fr);
        f[2] = static_cast<float>(bl);
        f[3] = static_cast<float>(br);
    }
}

} // namespace field
