// Which convention a B-format signal's levels say it is in: a plane wave or a diffuse field gives
// first order (all its channels) the energy of W in SN3D, twice it in FuMa (whose W is 3 dB
// down) and three times it in N3D; the higher orders follow their own factors. Summed per order,
// so the channel order within an order does not matter. For the window to say when a file's
// content disagrees with the convention it is played in; nothing is changed by it.
#pragma once

#include "field/ambisonics.h"

#include <string>
#include <vector>

namespace field {

enum class Convention { fuma, sn3d, n3d };
// "FuMa", "ambiX (SN3D)", "N3D"
const char* conventionname(Convention convention);
// The energy of order n over W's in a field of this convention, for a diffuse field.
double orderratio(Convention convention, int order);

struct ConventionVerdict {
    bool known = false; // false for silence, W alone, or levels that fit none
    Convention convention = Convention::sn3d;
    double firstorder = 0; // the first order's energy over W's
};

class ConventionEstimator {
  public:
    // For a file of this many channels taken in this layout (FuMa's channel order, or ACN);
    // false when it is not B-format.
    bool configure(int channels, Layout layout);
    // count interleaved frames of the file's channels. Allocates nothing.
    void add(const float* frames, int count);
    void reset();
    ConventionVerdict verdict() const;

  private:
    int channels = 0, order = 0;
    std::vector<int> orderof;   // per channel
    std::vector<double> energy; // per order
};

// "The levels look like ambiX (SN3D): first order 1.02x W; FuMa gives 2x", when the verdict is
// known and differs from what is assumed; otherwise empty.
std::string conventionwarning(const ConventionVerdict& verdict, Convention assumed);

} // namespace field
