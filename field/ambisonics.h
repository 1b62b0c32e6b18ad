// The two conventions of Ambisonic files: FuMa (.amb, first to third order, its defined limit:
// W X Y Z R S T U V K L M N O P Q, maxN weights, W 3 dB down, and mixed orders that hold a subset)
// and ambiX (ACN order, SN3D, first to seventh order), and the conversions between them.
#pragma once

#include <algorithm>
#include <vector>

namespace field {

constexpr double speedofsound = 343.0; // m/s, in air at 20 degrees

constexpr int maxorder = 7;
constexpr int maxacns = (maxorder + 1) * (maxorder + 1); // 64 harmonics

// The order of the harmonic at an ACN index: ACN numbers degree n, order m as n^2 + n + m.
constexpr int orderofacn(int acn) {
    int l = 0;
    while ((l + 1) * (l + 1) <= acn) ++l;
    return l;
}

// How the player takes a file: B-format in FuMa by its header (.amb), ambiX when the user says
// plain files of (N + 1)^2 channels, N = 1 to 7, are, or plain channels.
enum class Layout { plain, fuma, ambix };
Layout layoutof(int channelformat, int channels, bool ambixmode);
// The Ambisonic order of a file in that layout, 0 for plain channels or a count with none.
int layoutorder(Layout layout, int channels);

// One FuMa component as ambiX holds it: its ACN channel, and the factor from FuMa's weight to
// SN3D's.
struct FumaComponent {
    const char* name;
    int acn;
    double tosn3d;
};
extern const FumaComponent fumacomponents[16];

// Which FuMa components a B-format file of n channels holds, in its channel order (the full and
// mixed orders of the .amb convention), or none for another count.
const std::vector<int>* fumalayout(int channels);
// The Ambisonic order of a file of n B-format (FuMa) channels, or 0.
int fumaorder(int channels);
// The order of an ambiX file of (N + 1)^2 channels, N = 1 to 7, or 0.
int ambixorder(int channels);

// A B-format file's channels as ambiX holds them, for what works on the field frame by frame (the
// rotator, the map): per file channel its ACN channel and the factor from the file's weight to
// SN3D (1 for ambiX).
struct Sn3dChannels {
    int order = 0;    // 1 to 7; 0 for a file that is not B-format
    int channels = 0; // the file's
    int acns = 0;     // (order + 1)^2
    std::vector<int> acn;
    std::vector<float> tosn3d;

    // For a file of n channels in this layout; false when it is not B-format.
    bool configure(int n, Layout layout);
    // One frame of the file as acns SN3D values in ACN order, those it lacks 0.
    void gather(const float* frame, float* b) const {
        std::fill(b, b + acns, 0.0f);
        for (int k = 0; k < channels; ++k)
            b[acn[std::size_t(k)]] = frame[k] * tosn3d[std::size_t(k)];
    }
};

// Converts count interleaved first-order ambiX frames (ACN 0-3, SN3D) in place to the square
// decoder's convention: W 3 dB down, then X, Y, Z.
void firstorderambixtofuma(float* frames, int count);

} // namespace field
