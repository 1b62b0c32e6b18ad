// Near-field compensation: loudspeakers at a finite distance r give order n of the field the near
// field of a point source, F_n(s r / c) = theta_n(s r / c) / (s r / c)^n with theta_n the reverse
// Bessel polynomial, a bass boost that grows with the order. Its inverse (times F_n of the
// reference distance a recording was encoded for, when it says one) as cascaded second- and
// first-order sections, designed per rate by the bilinear transform (every pole inside the unit
// circle). And the fourth-order Linkwitz-Riley crossover of bass management. Set up once; running
// allocates nothing.
#pragma once

#include <complex>
#include <vector>

namespace field {

constexpr int maxnfcorder = 7;

// y = (b0 x + b1 x' + b2 x'') - (a1 y' + a2 y''): transposed direct form II, in double precision
// (poles of a few hertz at 192 kHz sit very near 1).
struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The sections of order n's compensation for speakers at distance (m), and a recording encoded
// for reference (m; 0: plane waves); none for order 0.
std::vector<Section> nfcsections(int order, double distance, double reference, int rate);
// The analytic response of the same at hz.
std::complex<double> nfcresponse(int order, double distance, double reference, double hz);
// The response of sections at hz, at rate.
std::complex<double> sectionsresponse(const std::vector<Section>& sections, double hz, int rate);
// The poles of sections, each section's.
std::vector<std::complex<double>> sectionpoles(const std::vector<Section>& sections);

// A cascade's state for one signal.
class Cascade {
  public:
    void configure(std::vector<Section> sections);
    double process(double x) {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            double* z = state.data() + 2 * i;
            const double y = s.b0 * x + z[0];
            z[0] = s.b1 * x - s.a1 * y + z[1];
            z[1] = s.b2 * x - s.a2 * y;
            x = y;
        }
        return x;
    }
    // A state gone non-finite (a sample that was not a number) starts afresh; true when it did.
    bool restartifbroken();
    void reset();
    bool empty() const { return sections.empty(); }

  private:
    std::vector<Section> sections;
    std::vector<double> state;
};

// The low and high halves of a fourth-order Linkwitz-Riley crossover at hz: two Butterworth
// sections each, whose sum is an all-pass.
std::vector<Section> lr4lowpass(double hz, int rate);
std::vector<Section> lr4highpass(double hz, int rate);

} // namespace field
