#include "field/convention.h"

#include <cmath>
#include <cstdio>

namespace field {

const char* conventionname(Convention c) {
    switch (c) {
    case Convention::fuma: return "FuMa";
    case Convention::n3d: return "N3D";
    case Convention::sn3d: break;
    }
    return "ambiX (SN3D)";
}

double orderratio(Convention c, int n) {
    switch (c) {
    case Convention::sn3d: return 1;
    case Convention::n3d: return 2.0 * n + 1;
    case Convention::fuma: break;
    }
    // FuMa's W is SN3D's over root 2 (energy a half); each of its components is SN3D's over its
    // factor, and a diffuse field gives each SN3D harmonic of order n 1 / (2n + 1) of W.
    double sum = 0;
    for (const FumaComponent& k : fumacomponents)
        if (orderofacn(k.acn) == n) sum += 1 / (k.tosn3d * k.tosn3d);
    return n == 0 ? 1 : 2 * sum / (2.0 * n + 1);
}

bool ConventionEstimator::configure(int n, Layout layout) {
    order = layoutorder(layout, n);
    if (order == 0) return false;
    channels = n;
    orderof.assign(std::size_t(n), 0);
    for (int c = 0; c < n; ++c)
        orderof[std::size_t(c)] =
            layout == Layout::fuma
                ? orderofacn(fumacomponents[(*fumalayout(n))[std::size_t(c)]].acn)
                : orderofacn(c);
    energy.assign(std::size_t(order + 1), 0.0);
    return true;
}

void ConventionEstimator::add(const float* frames, int count) {
    for (int i = 0; i < count; ++i) {
        const float* f = frames + std::size_t(i) * std::size_t(channels);
        for (int c = 0; c < channels; ++c) {
            const double v = f[c];
            if (std::isfinite(v)) energy[std::size_t(orderof[std::size_t(c)])] += v * v;
        }
    }
}

void ConventionEstimator::reset() { std::fill(energy.begin(), energy.end(), 0.0); }

ConventionVerdict ConventionEstimator::verdict() const {
    ConventionVerdict v;
    if (order == 0 || !(energy[0] > 1e-12)) return v; // silence
    v.firstorder = energy[1] / energy[0];
    // W alone (a mono signal), or levels further than a quarter from every convention's.
    if (v.firstorder < 0.05) return v;
    double best = INFINITY;
    for (Convention c : {Convention::fuma, Convention::sn3d, Convention::n3d}) {
        const double off = std::fabs(std::log(v.firstorder / orderratio(c, 1)));
        if (off < best) best = off, v.convention = c;
    }
    v.known = best < std::log(1.25);
    return v;
}

std::string conventionwarning(const ConventionVerdict& v, Convention assumed) {
    if (!v.known || v.convention == assumed) return {};
    char text[160];
    std::snprintf(text, sizeof text, "The levels look like %s: first order %.2fx W; %s gives %gx",
                  conventionname(v.convention), v.firstorder, conventionname(assumed),
                  orderratio(assumed, 1));
    return text;
}

} // namespace field
