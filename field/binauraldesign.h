// The filters of the headphone rendering, designed from a head-related set in the spherical-
// harmonic domain: for each ear and each SN3D harmonic (ACN order) of the file's order, a filter
// such that a plane wave encoded at a direction and filtered comes out as the set's response for
// that direction.
//
// Least squares (LS) below a cutoff that grows with the order (N c / (2 pi r), r = 8.75 cm: where
// an order's harmonics still describe a head); above it magnitude least squares (MagLS: only the
// magnitude is matched, the phase follows on from the bin below; Schoerkhuber, Zaunschirm and
// Hoeldrich, DAGA 2018), optionally with the diffuse-field covariance constraint (the two ears'
// energy and coherence in a diffuse field as the set's; Zaunschirm, Schoerkhuber and Hoeldrich,
// JASA 143(6), 2018). Directions are weighted by the area each covers; where a set has no
// measurements (KEMAR below -40 degrees) the nearest measured responses stand in, and a little
// Tikhonov regularisation keeps the filters bounded.
#pragma once

#include "field/hrtfset.h"

#include <functional>
#include <vector>

namespace field {

enum class BinauralMethod { ls, magls, maglscovariance };

struct BinauralFilters {
    int order = 0, rate = 0, taps = 0;
    std::vector<float> h; // per ear, per harmonic: taps

    int acns() const { return (order + 1) * (order + 1); }
    const float* filter(int ear, int acn) const {
        return h.data() +
               (std::size_t(ear) * std::size_t(acns()) + std::size_t(acn)) * std::size_t(taps);
    }
};

// The cutoff between LS and MagLS for an order, Hz.
double maglscutoff(int order);

// Designs the filters for orders 1 to 7. Heavy (a few tens of milliseconds at order 3): once per
// set, order and rate.
// keepgoing, when given, is asked between the bands; once it says false the filters come back
// unfinished and are not to be used.
BinauralFilters designbinaural(const HrtfSet& set, int order, BinauralMethod method,
                               const std::function<bool()>& keepgoing = {});

// How the sphere is covered: the area each measured direction stands for, estimated from a
// dense even spread of directions each given to its nearest measurement; and where a point of the
// spread lies further from any measurement than the set's spacing allows (a hole, such as below
// -40 degrees for KEMAR), a stand-in direction there that takes its nearest measurement's
// response, so that the design neither leaves the hole free nor lets it blow up.
struct Coverage {
    std::vector<double> weights; // per measured direction, steradians
    struct StandIn {
        std::array<double, 3> direction;
        int nearest;
        double weight;
    };
    std::vector<StandIn> standins;
};
Coverage coverage(const HrtfSet& set);

} // namespace field
