// Which convention a B-format signal's levels say it is in: a plane wave or a diffuse field gives
// first order (all its channels) the energy of W in SN3D, twice it in FuMa (whose W is 3 dB
// down) and three times it in N3D; the higher orders follow their own factors. Summed per order,
// so the channel order within an order does not matter. For the window to say when a file's
// content disagrees with the convention it is played in; nothing is changed by it.
#pragma once

#include "field/adm.h"
#include "field/aformat.h"
#include "field/ambisonics.h"

#include <functional>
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
    // Much of the first order's energy (40 % or more) on the channel the order played in takes as
    // Z (vertical) and hardly any (10 % or less) on the one the other order (FuMa's or ACN's)
    // takes as Z: sound is mostly horizontal, so the channel order looks mixed up. A source high
    // up on one axis can look so too.
    bool otherorder = false;
    double vertical = 0; // the share of the first order's energy on the channel taken as Z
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
    // The file channels that the order played in and the other one take as Z, and the energy of
    // file channels 1 to 3 (the first order in both), when it has them.
    int vertical = 0, othervertical = 0;
    double firstenergy[3] = {};
};

// "The levels look like ambiX (SN3D): first order 1.02x W; FuMa gives 2x", when the verdict is
// known and differs from what is assumed, and "The channel order looks like ACN's: 71% of the
// first order on the channel taken as Z" when the order looks mixed up (FuMa's channel order
// is assumed with FuMa, ACN's with the others); otherwise empty.
std::string conventionwarning(const ConventionVerdict& verdict, Convention assumed);
// The warning when there is one, else what the levels say for the record: "The levels agree
// with FuMa: first order 1.98x W", or "The levels say nothing of the convention".
std::string conventionsaying(const ConventionVerdict& verdict, Convention assumed);

// How a file of this many channels is read when a convention is taken for it: FuMa in FuMa's
// channel order, SN3D and N3D in ACN's; *remap makes it ambiX (ACN, SN3D) and is the identity
// for SN3D. False when the convention has no layout of this many channels.
bool conventionremap(Convention convention, int channels, AdmHoa* remap);

// The verdict over a whole file (snd's reading) of this many channels in this layout, read into
// ambiX by remap first when its order is not 0 (a file its ADM describes, a convention taken).
// progress (when given) hears the fraction done now and then and stops by answering false. False
// with the reason in *why ("cancelled" for a stop).
// first: read only so many frames from the start (0: the whole file). aformat (when given): the
// file is A-format, its capsules made into the field by these filters first.
bool conventionoffile(const std::string& path, int channels, Layout layout, const AdmHoa& remap,
                      ConventionVerdict* verdict, std::string* why,
                      const std::function<bool(double)>& progress = {}, std::int64_t first = 0,
                      const ArrayFilters* aformat = nullptr);

} // namespace field
