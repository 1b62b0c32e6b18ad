#include "field/nfc.h"

#include "field/ambisonics.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace field {

namespace {

using Complex = std::complex<double>;

// The roots of the reverse Bessel polynomial of order n (monic: theta_n(x) = sum over k of
// (n + k)! / ((n - k)! k! 2^k) x^(n - k)), all in the left half-plane: the eigenvalues of its
// companion matrix.
std::vector<Complex> besselroots(int n) {
    n = std::clamp(n, 1, maxnfcorder);
    std::vector<double> c(std::size_t(n) + 1); // c[j]: the coefficient of x^j
    for (int k = 0; k <= n; ++k) {
        double v = 1;
        for (int m = n - k + 1; m <= n + k; ++m) v *= m; // (n + k)! / (n - k)!
        for (int m = 1; m <= k; ++m) v /= 2.0 * m;       // k! 2^k
        c[std::size_t(n - k)] = v;
    }
    Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(n, n);
    for (int i = 1; i < n; ++i) companion(i, i - 1) = 1;
    for (int i = 0; i < n; ++i) companion(i, n - 1) = -c[std::size_t(i)];
    const Eigen::VectorXcd r = companion.eigenvalues();
    std::vector<Complex> roots(r.data(), r.data() + n);
    return roots;
}

// The analog section (s - z1)(s - z2) / ((s - p1)(s - p2)) (or of one root each) by the bilinear
// transform at rate.
Section bilinear(const Complex* zeros, const Complex* poles, int count, int rate) {
    const double k = 2.0 * rate;
    // a s^2 + b s + c for each side.
    auto quadratic = [&](const Complex* r, double* a, double* b, double* c) {
        if (count == 2) {
            *a = 1, *b = -2 * r[0].real(), *c = std::norm(r[0]);
        } else {
            *a = 0, *b = 1, *c = -r[0].real();
        }
    };
    double na, nb, nc, da, db, dc;
    quadratic(zeros, &na, &nb, &nc);
    quadratic(poles, &da, &db, &dc);
    if (count == 1) {
        // b s + c: b K (1 - 1/z) + c (1 + 1/z).
        const double n0 = nb * k + nc, n1 = nc - nb * k, d0 = db * k + dc, d1 = dc - db * k;
        return {n0 / d0, n1 / d0, 0, d1 / d0, 0};
    }
    const double n0 = na * k * k + nb * k + nc, n1 = 2 * nc - 2 * na * k * k,
                 n2 = na * k * k - nb * k + nc;
    const double d0 = da * k * k + db * k + dc, d1 = 2 * dc - 2 * da * k * k,
                 d2 = da * k * k - db * k + dc;
    return {n0 / d0, n1 / d0, n2 / d0, d1 / d0, d2 / d0};
}

Section butterworth(double hz, int rate, bool high) {
    // Pre-warped so that the crossover sits where asked.
    const double w = std::tan(M_PI * hz / rate), q = std::sqrt(0.5);
    const double norm = 1 / (1 + w / q + w * w);
    Section s;
    if (high) {
        s.b0 = norm, s.b1 = -2 * norm, s.b2 = norm;
    } else {
        s.b0 = w * w * norm, s.b1 = 2 * s.b0, s.b2 = s.b0;
    }
    s.a1 = 2 * (w * w - 1) * norm;
    s.a2 = (1 - w / q + w * w) * norm;
    return s;
}

} // namespace

std::vector<Section> nfcsections(int order, double distance, double reference, int rate) {
    std::vector<Section> out;
    if (order <= 0 || order > maxnfcorder || !(distance > 0)) return out;
    const std::vector<Complex> x = besselroots(order);
    // Poles at x c / r, zeros at x c / reference (or at 0 for plane waves): the gains of the
    // two sides cancel, so each section is (s - z) / (s - p).
    std::vector<bool> used(x.size(), false);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        std::size_t pair = x.size();
        if (std::fabs(x[i].imag()) > 1e-9)
            for (std::size_t j = i + 1; j < x.size(); ++j)
                if (!used[j] && std::abs(x[j] - std::conj(x[i])) < 1e-6) {
                    pair = j;
                    break;
                }
        const int count = pair < x.size() ? 2 : 1;
        if (pair < x.size()) used[pair] = true;
        const Complex p = x[i] * speedofsound / distance;
        const Complex z = reference > 0 ? x[i] * speedofsound / reference : Complex(0);
        const Complex poles[2] = {p, std::conj(p)}, zeros[2] = {z, std::conj(z)};
        out.push_back(bilinear(zeros, poles, count, rate));
    }
    return out;
}

std::complex<double> nfcresponse(int order, double distance, double reference, double hz) {
    order = std::clamp(order, 0, maxnfcorder);
    const Complex s(0, 2 * M_PI * hz);
    // F_n(s tau) = sum over k of (n + k)! / ((n - k)! k!) (2 s tau)^-k.
    auto near = [&](double r) {
        Complex sum = 0;
        const Complex u = 1.0 / (2.0 * s * r / speedofsound);
        Complex power = 1;
        for (int k = 0; k <= order; ++k) {
            double a = 1;
            for (int m = order - k + 1; m <= order + k; ++m) a *= m;
            for (int m = 1; m <= k; ++m) a /= m;
            sum += a * power;
            power *= u;
        }
        return sum;
    };
    return (reference > 0 ? near(reference) : Complex(1)) / near(distance);
}

std::complex<double> sectionsresponse(const std::vector<Section>& sections, double hz, int rate) {
    const Complex z1 = std::polar(1.0, -2 * M_PI * hz / rate), z2 = z1 * z1;
    Complex h = 1;
    for (const Section& s : sections)
        h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    return h;
}

std::vector<std::complex<double>> sectionpoles(const std::vector<Section>& sections) {
    std::vector<Complex> poles;
    for (const Section& s : sections) {
        if (s.a2 == 0) {
            poles.push_back(-s.a1);
            continue;
        }
        const Complex root = std::sqrt(Complex(s.a1 * s.a1 - 4 * s.a2));
        poles.push_back((-s.a1 + root) / 2.0);
        poles.push_back((-s.a1 - root) / 2.0);
    }
    return poles;
}

void Cascade::configure(std::vector<Section> s) {
    sections = std::move(s);
    state.assign(2 * sections.size(), 0.0);
}

bool Cascade::restartifbroken() {
    for (double v : state)
        if (!std::isfinite(v)) {
            reset();
            return true;
        }
    return false;
}

void Cascade::reset() { std::fill(state.begin(), state.end(), 0.0); }

std::vector<Section> lr4lowpass(double hz, int rate) {
    return {butterworth(hz, rate, false), butterworth(hz, rate, false)};
}

std::vector<Section> lr4highpass(double hz, int rate) {
    return {butterworth(hz, rate, true), butterworth(hz, rate, true)};
}

} // namespace field
