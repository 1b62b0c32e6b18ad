#include "field/ambisonics.h"

#include "snd/snd.h"

#include <algorithm>
#include <cmath>

namespace field {

// FuMa to ambiX. ACN numbers the harmonic of degree n and order m as n^2 + n + m; SN3D leaves
// each harmonic as it comes, while FuMa's maxN scales each to a largest value of 1 over the sphere
// and records W 3 dB down. So SN3D = FuMa x (the largest value of the SN3D harmonic), and W's
// factor is sqrt 2. (D. Malham, "Higher order Ambisonic systems", 2003, for the FuMa set and its
// order; C. Nachbar et al., "ambiX - A Suggested Ambisonics Format", 2011, for ACN and SN3D.)
const FumaComponent fumacomponents[16] = {
    {"W", 0, std::sqrt(2.0)},          // recorded 3 dB down
    {"X", 3, 1.0},                     // cos az cos el
    {"Y", 1, 1.0},                     // sin az cos el
    {"Z", 2, 1.0},                     // sin el
    {"R", 6, 1.0},                     // (3 sin^2 el - 1) / 2
    {"S", 7, std::sqrt(3.0) / 2},      // sqrt3/2 cos az sin 2el
    {"T", 5, std::sqrt(3.0) / 2},      // sqrt3/2 sin az sin 2el
    {"U", 8, std::sqrt(3.0) / 2},      // sqrt3/2 cos 2az cos^2 el
    {"V", 4, std::sqrt(3.0) / 2},      // sqrt3/2 sin 2az cos^2 el
    {"K", 12, 1.0},                    // sin el (5 sin^2 el - 3) / 2
    {"L", 13, std::sqrt(32.0 / 45.0)}, // sqrt(3/8) cos az cos el (5 sin^2 el - 1)
    {"M", 11, std::sqrt(32.0 / 45.0)}, // sqrt(3/8) sin az cos el (5 sin^2 el - 1)
    {"N", 14, std::sqrt(5.0) / 3},     // sqrt15/2 cos 2az sin el cos^2 el
    {"O", 10, std::sqrt(5.0) / 3},     // sqrt15/2 sin 2az sin el cos^2 el
    {"P", 15, std::sqrt(5.0 / 8.0)},   // sqrt(5/8) cos 3az cos^3 el
    {"Q", 9, std::sqrt(5.0 / 8.0)},    // sqrt(5/8) sin 3az cos^3 el
};

const std::vector<int>* fumalayout(int n) {
    static const std::vector<int> three = {0, 1, 2}, four = {0, 1, 2, 3}, five = {0, 1, 2, 7, 8},
                                  six = {0, 1, 2, 3, 7, 8}, seven = {0, 1, 2, 7, 8, 14, 15},
                                  eight = {0, 1, 2, 3, 7, 8, 14, 15},
                                  nine = {0, 1, 2, 3, 4, 5, 6, 7, 8},
                                  eleven = {0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15},
                                  sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    switch (n) {
    case 3: return &three;
    case 4: return &four;
    case 5: return &five;
    case 6: return &six;
    case 7: return &seven;
    case 8: return &eight;
    case 9: return &nine;
    case 11: return &eleven;
    case 16: return &sixteen;
    default: return nullptr;
    }
}

int fumaorder(int n) {
    const auto* layout = fumalayout(n);
    if (!layout) return 0;
    int order = 0;
    for (int c : *layout) order = std::max(order, c == 0 ? 0 : c < 4 ? 1 : c < 9 ? 2 : 3);
    return order;
}

int ambixorder(int n) {
    for (int order = 1; order <= maxorder; ++order)
        if (n == (order + 1) * (order + 1)) return order;
    return 0;
}

bool Sn3dChannels::configure(int n, Layout layout) {
    order = layoutorder(layout, n);
    channels = order > 0 ? n : 0;
    acns = order > 0 ? (order + 1) * (order + 1) : 0;
    acn.clear();
    tosn3d.clear();
    for (int c = 0; c < channels; ++c) {
        if (layout == Layout::ambix) {
            acn.push_back(c);
            tosn3d.push_back(1.0f);
        } else {
            const FumaComponent& k = fumacomponents[(*fumalayout(n))[std::size_t(c)]];
            acn.push_back(k.acn);
            tosn3d.push_back(static_cast<float>(k.tosn3d));
        }
    }
    return order > 0;
}

void firstorderambixtofuma(float* frames, int count) {
    const float w = static_cast<float>(1.0 / std::sqrt(2.0));
    for (int i = 0; i < count; ++i) {
        float* f = frames + 4 * i;
        const float acn1 = f[1], acn2 = f[2], acn3 = f[3];
        f[0] *= w;
        f[1] = acn3; // X
        f[2] = acn1; // Y
        f[3] = acn2; // Z
    }
}

Layout layoutof(int channelformat, int channels, bool ambixmode) {
    if (channelformat == sndchanbformat) return Layout::fuma;
    return ambixmode && ambixorder(channels) > 0 ? Layout::ambix : Layout::plain;
}

int layoutorder(Layout layout, int channels) {
    switch (layout) {
    case Layout::fuma: return fumaorder(channels);
    case Layout::ambix: return ambixorder(channels);
    case Layout::plain: break;
    }
    return 0;
}

} // namespace field
