// The two conventions of Ambisonic files, first to third order: FuMa (.amb: W X Y Z R S T U V K L
// M N O P Q, maxN weights, W 3 dB down, and mixed orders that hold a subset) and ambiX (ACN order,
// SN3D), and the conversions between them.
#pragma once

#include <vector>

// How the player takes a file: B-format in FuMa by its header (.amb), ambiX when the user says
// plain 4-, 9- and 16-channel files are, or plain channels.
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
// The order of an ambiX file of 4, 9 or 16 channels, or 0.
int ambixorder(int channels);

// Each channel of a B-format file of n channels in this layout as ambiX holds it: its ACN channel
// and the factor from the file's weight to SN3D (1 for ambiX).
void sn3dchannels(int n, Layout layout, std::vector<int>* acn, std::vector<float>* tosn3d);

// Converts count interleaved first-order ambiX frames (ACN 0-3, SN3D) in place to the square
// decoder's convention: W 3 dB down, then X, Y, Z.
void firstorderambixtofuma(float* frames, int count);
