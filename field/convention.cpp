/*
 * Sums a B-format signal's squared samples per order and names the convention whose expected ratio
 * of first order to W lies nearest. configure fixes the order each file channel belongs to, add
 * accumulates block by block, and verdict reads the sums without changing them, so it can be asked
 * for midway. conventionoffile runs these over a file, applying a remap or capsule filters to each
 * block before it is summed. The text functions put a verdict into words, and conventionremap
 * builds the channel table that reads a file in a chosen convention.
 */
#include "field/convention.h"
#include "field/finite.h"

#include "field/scan.h"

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
    // At first order X, Y and Z each have factor 1, so the sum is 3 and the ratio 2 * 3 / 3 = 2.
    // Order 0 is W over itself, hence 1 without the sum; an order with no FuMa components gives 0.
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
    // FuMa's order puts X, Y, Z on file channels 1, 2, 3; ACN's Y, Z, X. Horizontal-only FuMa
    // files have no Z to mix up.
    vertical = othervertical = 0;
    // Channel 0 is W, so a vertical of 0 can stand for "no Z to check"; add and verdict both test
    // for it. The channel count is tested first because orderof may hold fewer than four entries.
    if (channels >= 4 && orderof[1] == 1 && orderof[2] == 1 && orderof[3] == 1) {
        vertical = layout == Layout::fuma ? 3 : 2;
        othervertical = layout == Layout::fuma ? 2 : 3;
    }
    // Clears firstenergy as well, which would otherwise carry one file's sums into the next when
    // the estimator is configured again.
    reset();
    return true;
}

void ConventionEstimator::add(const float* frames, int count) {
    for (int i = 0; i < count; ++i) {
        const float* f = frames + std::size_t(i) * std::size_t(channels);
        for (int c = 0; c < channels; ++c) {
            const double v = f[c];
            // Bad samples are left out one by one: a single NaN or infinity added here would stay
            // in the sum until the next reset.
            if (std::isfinite(v)) energy[std::size_t(orderof[std::size_t(c)])] += v * v;
        }
        if (vertical > 0)
            for (int c = 1; c <= 3; ++c)
                if (std::isfinite(f[c])) firstenergy[c - 1] += double(f[c]) * f[c];
    }
}

void ConventionEstimator::reset() {
    std::fill(energy.begin(), energy.end(), 0.0);
    std::fill(firstenergy, firstenergy + 3, 0.0);
}

ConventionVerdict ConventionEstimator::verdict() const {
    ConventionVerdict v;
    // The order is tested first because energy is empty until configure has succeeded. The limit
    // applies to the summed energy of W, not to its mean, so it does not grow with the length of
    // the signal.
    if (order == 0 || !(energy[0] > 1e-12)) return v; // silence
    v.firstorder = energy[1] / energy[0];
    // W alone (a mono signal), or levels further than a quarter from every convention's.
    if (v.firstorder < 0.05) return v;
    double best = INFINITY;
    for (Convention c : {Convention::fuma, Convention::sn3d, Convention::n3d}) {
        // The distance is taken between logarithms so that too high and too low count alike: half
        // the expected ratio is as far off as twice. The return above keeps a zero ratio away from
        // the logarithm.
        const double off = std::fabs(std::log(v.firstorder / orderratio(c, 1)));
        if (off < best) best = off, v.convention = c;
    }
    // A ratio of 1.2 is known as SN3D; 1.45 is 1.45 times SN3D's 1 and 1.38 times below FuMa's 2,
    // so it stays unknown. Between 2.4 and 2.5 both FuMa and N3D are within a quarter, and the
    // nearer one wins.
    v.known = best < std::log(1.25);
    const double first = firstenergy[0] + firstenergy[1] + firstenergy[2];
    if (vertical > 0 && first > 0) {
        v.vertical = firstenergy[vertical - 1] / first;
        // Judged apart from known. Example: a horizontal ACN file (Y, Z, X) taken as FuMa, with
        // its energy shared by X and Y, has 0.5 on channel 3, taken as Z, and 0 on channel 2,
        // ACN's Z, so the flag is set.
        v.otherorder = v.vertical >= 0.4 && firstenergy[othervertical - 1] / first <= 0.1;
    }
    return v;
}

std::string conventionwarning(const ConventionVerdict& v, Convention assumed) {
    std::string said;
    char text[160];
    if (v.known && v.convention != assumed) {
        std::snprintf(text, sizeof text,
                      "The levels look like %s: first order %.2fx W; %s gives %gx",
                      conventionname(v.convention), v.firstorder, conventionname(assumed),
                      orderratio(assumed, 1));
        said = text;
    }
    if (v.otherorder) {
        std::snprintf(text, sizeof text,
                      "The channel order looks like %s: %.0f%% of the first order on the channel "
                      "taken as Z",
                      assumed == Convention::fuma ? "ACN's" : "FuMa's", 100 * v.vertical);
        // Both findings can hold at once; the second then follows the first after a full stop.
        said += (said.empty() ? "" : ". ") + std::string(text);
    }
    return said;
}

std::string conventionsaying(const ConventionVerdict& v, Convention assumed) {
    std::string said = conventionwarning(v, assumed);
    if (!said.empty()) return said;
    if (!v.known) return "The levels say nothing of the convention";
    char text[120];
    std::snprintf(text, sizeof text, "The levels agree with %s: first order %.2fx W",
                  conventionname(assumed), v.firstorder);
    return text;
}

bool conventionremap(Convention c, int channels, AdmHoa* remap) {
    // Built aside and copied at the end, so that *remap keeps its old contents when false is
    // returned.
    AdmHoa r;
    r.order = ambixorder(channels); // whole orders only: what ambiX holds
    if (r.order == 0) return false;
    if (c == Convention::fuma) {
        const std::vector<int>* components = fumalayout(channels);
        if (!components) return false; // FuMa ends at third order
        for (int k : *components) {
            r.acn.push_back(fumacomponents[k].acn);
            r.tosn3d.push_back(float(fumacomponents[k].tosn3d));
        }
        r.normalization = "FuMa";
    } else {
        for (int k = 0; k < channels; ++k) {
            r.acn.push_back(k);
            // N3D's harmonics are larger than SN3D's by the root of 2n + 1: channel 2 is of order
            // 1 and is scaled by 1 / sqrt(3), about 0.577, while W keeps 1.
            r.tosn3d.push_back(c == Convention::n3d ? float(1 / std::sqrt(2.0 * orderofacn(k) + 1))
                                                    : 1.0f);
        }
        r.normalization = c == Convention::n3d ? "N3D" : "SN3D";
    }
    *remap = r;
    return true;
}

bool conventionoffile(const std::string& path, int channels, Layout layout, const AdmHoa& remap,
                      ConventionVerdict* verdict, std::string* why,
                      const std::function<bool(double)>& progress, std::int64_t first,
                      const ArrayFilters* aformat) {
    ConventionEstimator estimate;
    if (!estimate.configure(channels, layout)) {
        *why = "not B-format";
        return false;
    }
    const bool remapped = remap.order > 0 && !remap.identity();
    ArrayConverter capsules;
    std::vector<float> field;
    if (aformat && !aformat->empty()) {
        capsules.configure(*aformat);
        field.resize(std::size_t(scanblock) * std::size_t(capsules.outputs()));
    }
    std::int64_t seen = 0;
    bool ok = scanfile(
        path, channels,
        [&](float* frames, int count, const float*) {
            if (remapped) admtoambix(remap, frames, count);
            if (capsules.configured()) {
                zerononfinite(frames, std::size_t(count) * std::size_t(channels));
                capsules.process(frames, count, field.data());
                frames = field.data();
            }
            estimate.add(frames, count);
            seen += count;
        },
        why,
        [&](double done) { return (first <= 0 || seen < first) && (!progress || progress(done)); });
    // The stop requested above comes back from the scan as a failure, like a cancellation; the
    // count of frames seen tells them apart.
    if (!ok && first > 0 && seen >= first) ok = true; // read as far as asked
    if (ok) *verdict = estimate.verdict();
    return ok;
}

} // namespace field
