// How near each headphone rendering comes to the head-related set, per order and design: plane
// waves (impulses) from every fifth measured direction of the set, rendered, against the set's
// own response there (see tests/support/hrtfmetrics.h). libspatialaudio's binauralizer, as the
// player used it before, at orders 1 to 3 for comparison.
// Usage: binaural_accuracy [SOFA] (default: the set Debian's libmysofa1 ships)
#include "field/binaural.h"
#include "field/rotation.h"
#include "hrtfmetrics.h"

#include <spatialaudio/Ambisonics.h>

#include <cstdio>
#include <string>

namespace {

// Each direction is rendered as a single block, so 4096 / 48000, about 85 ms, of every response is
// compared and anything later is cut off.
constexpr int rate = 48000, block = 4096;

// Gathers the errors of one table line over all chosen directions: lsd, offset and high get two
// entries per direction, one per ear, ild and itd one.
struct Row {
    std::vector<double> lsd, offset, high, ild, itd;
    void add(const fx::Fidelity& f) {
        for (int ear = 0; ear < 2; ++ear) {
            lsd.push_back(f.lsd[ear]);
            offset.push_back(f.offset[ear]);
            high.push_back(f.high[ear]);
        }
        // Taken as magnitudes, so that errors of +2 and -2 dB count as 2 each instead of
        // cancelling; offset and high keep their sign.
        ild.push_back(std::fabs(f.ild));
        itd.push_back(std::fabs(f.itdus));
    }
    // The field widths follow the heading printed in main; change both together.
    void print(const char* what, int order) const {
        std::printf("%-26s %d  %5.2f / %5.2f dB  %+6.2f dB  %+6.2f dB  %5.2f dB  %6.1f us\n", what,
                    order, fx::median(lsd), fx::percentile90(lsd), fx::median(offset),
                    fx::median(high), fx::median(ild), fx::median(itd));
    }
};

// Azimuth and elevation in degrees, azimuth counted from x towards y: (0, 1, 0) gives 90 and 0.
// The vector must have unit length, as asin is undefined beyond 1.
std::array<double, 2> angles(const std::array<double, 3>& v) {
    return {std::atan2(v[1], v[0]) * 180 / M_PI, std::asin(v[2]) * 180 / M_PI};
}

// One impulse from a direction, ambiX of the order, as a block of interleaved frames.
std::vector<float> impulse(int order, const std::array<double, 3>& d) {
    const int n = (order + 1) * (order + 1);
    std::vector<float> in(std::size_t(block) * std::size_t(n), 0.0f);
    const auto a = angles(d);
    const auto y = field::encodesn3d(a[0], a[1]);
    // Only frame 0 is filled, with the direction's gain for each channel; at order 1 that is
    // samples 0 to 3. All later frames stay zero, so the rendered output is the impulse response
    // itself.
    for (int k = 0; k < n; ++k) in[std::size_t(k)] = float(y[std::size_t(k)]);
    return in;
}

} // namespace

int main(int argc, char** argv) {
    const std::string sofa = argc > 1 ? argv[1] : field::defaulthrtf;
    field::HrtfSet set;
    std::string why;
    // This set is the reference for every comparison, and the renderers below are configured from
    // the same path and rate.
    if (!field::loadhrtf(sofa, rate, &set, &why)) {
        std::fprintf(stderr, "%s: %s\n", sofa.c_str(), why.c_str());
        return 1;
    }
    std::vector<int> chosen;
    // A set of 12 directions would give 0, 5 and 10; these indices are used for every design and
    // order, so the lines of the table can be compared.
    for (int i = 0; i < set.size(); i += 5) chosen.push_back(i);
    std::printf("%s: %d directions of %d, %d Hz\n", sofa.c_str(), int(chosen.size()), set.size(),
                rate);
    std::printf("%-26s %s  %s  %s  %s  %s  %s\n", "design", "N", "LSD median / 90th", "offset",
                "4-16 kHz", "|ILD| err", "|ITD| err");
    const struct {
        const char* name;
        field::BinauralMethod method;
    } methods[] = {{"least squares", field::BinauralMethod::ls},
                   {"MagLS", field::BinauralMethod::magls},
                   {"MagLS + covariance", field::BinauralMethod::maglscovariance}};
    for (int order : {1, 2, 3, 5, 7}) {
        const int n = (order + 1) * (order + 1);
        for (const auto& m : methods) {
            field::BinauralRenderer r;
            // The order reaches the renderer as its channel count, (order + 1) squared: 4 at order
            // 1, 64 at order 7.
            if (!r.configure(n, true, rate, sofa, block, &why, m.method)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                return 1;
            }
            Row row;
            std::vector<float> out(2 * block);
            for (int i : chosen) {
                // Clears what the previous direction left in the renderer, whose tail would
                // otherwise be added to this response.
                r.reset();
                r.render(impulse(order, set.directions[std::size_t(i)]).data(), block, out.data());
                row.add(fx::fidelity(fx::earsof(out), fx::setresponse(set, i), rate));
            }
            row.print(m.name, order);
        }
        // The library is compared at orders 1 to 3 only; orders 5 and 7 end here with the three
        // designs above.
        if (order > 3) continue;
        CAmbisonicBinauralizer lib;
        unsigned tail = 0;
        if (!lib.Configure(unsigned(order), true, unsigned(rate), unsigned(block), tail, sofa)) {
            std::fprintf(stderr, "libspatialaudio cannot load %s\n", sofa.c_str());
            return 1;
        }
        Row row;
        for (int i : chosen) {
            lib.Reset();
            const auto in = impulse(order, set.directions[std::size_t(i)]);
            CBFormat b;
            b.Configure(unsigned(order), true, unsigned(block));
            std::vector<float> channel(block);
            // The library takes one channel at a time, so the interleaved frames are taken apart:
            // at order 1, channel 2 collects samples 2, 6, 10 and so on.
            for (int c = 0; c < n; ++c) {
                for (int f = 0; f < block; ++f)
                    channel[std::size_t(f)] = in[std::size_t(f * n + c)];
                b.InsertStream(channel.data(), unsigned(c), unsigned(block));
            }
            fx::Ears e;
            e.left.resize(block);
            e.right.resize(block);
            // Process writes through these pointers, so both ears must have their full size before
            // the addresses are taken; resizing afterwards could leave them dangling.
            float* ears[2] = {e.left.data(), e.right.data()};
            lib.Process(&b, ears);
            row.add(fx::fidelity(e, fx::setresponse(set, i), rate));
        }
        row.print("libspatialaudio", order);
    }
    return 0;
}
