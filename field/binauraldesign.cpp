#include "field/binauraldesign.h"

#include "field/plans.h"
#include "field/rotation.h"

#include <Eigen/Dense>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace field {

namespace {

using cd = std::complex<double>;

// FFTW's buffers and a plan over them, freed together.
struct Transform {
    int size;
    double* real;
    fftw_complex* bins;
    fftw_plan forward, backward;
    explicit Transform(int n)
        : size((safeplanning(), n)), real(fftw_alloc_real(std::size_t(n))),
          bins(fftw_alloc_complex(std::size_t(n / 2 + 1))),
          forward(fftw_plan_dft_r2c_1d(n, real, bins, FFTW_ESTIMATE)),
          backward(fftw_plan_dft_c2r_1d(n, bins, real, FFTW_ESTIMATE)) {}
    ~Transform() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
        fftw_free(real);
        fftw_free(bins);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
};

std::array<double, 2> anglesof(const std::array<double, 3>& v) {
    return {std::atan2(v[1], v[0]) * 180 / M_PI,
            std::asin(std::clamp(v[2], -1.0, 1.0)) * 180 / M_PI};
}

} // namespace

double maglscutoff(int order) {
    constexpr double c = 343, r = 0.0875;
    return order * c / (2 * M_PI * r);
}

Coverage coverage(const HrtfSet& set) {
    const int q = set.size();
    Coverage c;
    c.weights.assign(std::size_t(q), 0.0);
    if (q == 0) return c;
    // The set's spacing: the median angle from a measurement to its nearest neighbour.
    std::vector<double> nearest(std::size_t(q), -1.0);
    for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j) {
            if (i == j) continue;
            const auto& a = set.directions[std::size_t(i)];
            const auto& b = set.directions[std::size_t(j)];
            nearest[std::size_t(i)] =
                std::max(nearest[std::size_t(i)], a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
        }
    std::nth_element(nearest.begin(), nearest.begin() + q / 2, nearest.end());
    const double median = std::acos(std::clamp(nearest[std::size_t(q / 2)], -1.0, 1.0));
    // A point further than twice the spacing (and 10 degrees) from any measurement is in a hole.
    const double reach = std::cos(std::max(2 * median, 10 * M_PI / 180));
    // An even spread: the Fibonacci lattice of 20000 points; in a hole every tenth becomes a
    // stand-in for the ten around it.
    constexpr int points = 20000, standinevery = 10;
    const double golden = M_PI * (3 - std::sqrt(5.0)), area = 4 * M_PI / points;
    int holes = 0;
    for (int k = 0; k < points; ++k) {
        const double z = 1 - (2 * k + 1) / double(points), r = std::sqrt(1 - z * z);
        const double x = r * std::cos(golden * k), y = r * std::sin(golden * k);
        int best = 0;
        double closest = -2;
        for (int i = 0; i < q; ++i) {
            const auto& d = set.directions[std::size_t(i)];
            const double dot = d[0] * x + d[1] * y + d[2] * z;
            if (dot > closest) closest = dot, best = i;
        }
        if (closest >= reach)
            c.weights[std::size_t(best)] += area;
        else if (holes++ % standinevery == 0)
            c.standins.push_back({{x, y, z}, best, area * standinevery});
    }
    return c;
}

BinauralFilters designbinaural(const HrtfSet& set, int order, BinauralMethod method,
                               const std::function<bool()>& keepgoing) {
    const auto stopped = [&] { return keepgoing && !keepgoing(); };
    BinauralFilters out;
    order = std::clamp(order, 1, maxorder);
    out.order = order;
    out.rate = set.rate;
    const int acns = (order + 1) * (order + 1), q = set.size();
    int fft = 512;
    while (fft < 2 * set.taps) fft *= 2;
    const int bins = fft / 2 + 1;
    Transform t(fft);

    // The responses as spectra, per ear: directions x bins, the measured ones and then the
    // stand-ins for the holes.
    const Coverage cover = coverage(set);
    const int rows = q + int(cover.standins.size());
    Eigen::MatrixXcd h[2] = {Eigen::MatrixXcd(rows, bins), Eigen::MatrixXcd(rows, bins)};
    for (int i = 0; i < q; ++i) {
        if (i % 64 == 0 && stopped()) return out;
        for (int ear = 0; ear < 2; ++ear) {
            std::fill(t.real, t.real + fft, 0.0);
            const float* r = set.response(i, ear);
            std::copy(r, r + set.taps, t.real);
            fftw_execute(t.forward);
            for (int k = 0; k < bins; ++k) h[ear](i, k) = cd(t.bins[k][0], t.bins[k][1]);
        }
    }
    for (int s = 0; s < int(cover.standins.size()); ++s)
        for (int ear = 0; ear < 2; ++ear)
            h[ear].row(q + s) = h[ear].row(cover.standins[std::size_t(s)].nearest);

    // The harmonics of those directions, their weights, and the regularised least-squares
    // inverse P = (Y' W Y + lambda I)^-1 Y' W.
    Eigen::MatrixXd y(rows, acns);
    Eigen::VectorXd w(rows);
    for (int i = 0; i < rows; ++i) {
        const bool measured = i < q;
        const auto a = anglesof(measured ? set.directions[std::size_t(i)]
                                         : cover.standins[std::size_t(i - q)].direction);
        const auto e = encodesn3d(a[0], a[1]);
        for (int k = 0; k < acns; ++k) y(i, k) = e[std::size_t(k)];
        w(i) = measured ? cover.weights[std::size_t(i)] : cover.standins[std::size_t(i - q)].weight;
    }
    const Eigen::MatrixXd ytw = y.transpose() * w.asDiagonal();
    const Eigen::MatrixXd gram = ytw * y;
    // Over the whole sphere the Gram matrix of SN3D harmonics is diagonal, 4 pi / (2n + 1): a
    // thousandth of its smallest entry steadies what the directions leave loose without bending
    // what they fix.
    const double lambda = 0.001 * 4 * M_PI / (2 * order + 1);
    const Eigen::MatrixXd p =
        (gram + lambda * Eigen::MatrixXd::Identity(acns, acns)).ldlt().solve(ytw);

    // The set's common delay, samples: where the responses peak, on average over the sphere.
    double delay = 0;
    {
        double sum = 0, weight = 0;
        for (int i = 0; i < q; ++i)
            for (int ear = 0; ear < 2; ++ear) {
                const float* r = set.response(i, ear);
                int peak = 0;
                for (int n = 0; n < set.taps; ++n)
                    if (std::fabs(r[n]) > std::fabs(r[peak])) peak = n;
                sum += w(i) * peak;
                weight += w(i);
            }
        delay = weight > 0 ? sum / weight : 0;
    }
    const int cutoff = std::clamp(int(std::lround(maglscutoff(order) * fft / set.rate)), 1, bins);
    Eigen::MatrixXcd b[2] = {Eigen::MatrixXcd(acns, bins), Eigen::MatrixXcd(acns, bins)};
    for (int ear = 0; ear < 2; ++ear) {
        if (stopped()) return out;
        // Real matrices on the real and imaginary parts: half the work of complex ones.
        const int ls = method == BinauralMethod::ls ? bins : cutoff;
        const Eigen::MatrixXd re = p * h[ear].leftCols(ls).real(),
                              im = p * h[ear].leftCols(ls).imag();
        b[ear].leftCols(ls).real() = re;
        b[ear].leftCols(ls).imag() = im;
        if (ls == bins) continue;
        // The phase goes on from the bin below, turned by the set's common delay: without it
        // the band above the cutoff would lose its delay and sound before the band below.
        const double step = -2 * M_PI * delay / fft;
        Eigen::VectorXd tr(rows), ti(rows);
        for (int k = cutoff; k < bins; ++k) {
            if (k % 512 == 0 && stopped()) return out;
            const Eigen::VectorXd rr = y * b[ear].col(k - 1).real(),
                                  ri = y * b[ear].col(k - 1).imag();
            for (int i = 0; i < rows; ++i) {
                const cd t = std::polar(std::abs(h[ear](i, k)), std::atan2(ri(i), rr(i)) + step);
                tr(i) = t.real();
                ti(i) = t.imag();
            }
            b[ear].col(k).real() = p * tr;
            b[ear].col(k).imag() = p * ti;
        }
    }
    if (method == BinauralMethod::maglscovariance) {
        // Per bin above the cutoff, B M with M = Xr^-1 V U' X, where X' X and Xr' Xr are the
        // set's and the rendering's diffuse-field covariances of the two ears and U S V' is the
        // SVD of X Xr': of all mixes that give the set's covariance, the one nearest to B.
        const Eigen::MatrixXcd gc = gram.cast<cd>();
        for (int k = cutoff; k < bins; ++k) {
            if (k % 512 == 0 && stopped()) return out;
            Eigen::MatrixXcd hk(rows, 2), bk(acns, 2);
            hk << h[0].col(k), h[1].col(k);
            bk << b[0].col(k), b[1].col(k);
            const Eigen::Matrix2cd r = hk.adjoint() * w.cast<cd>().asDiagonal() * hk;
            const Eigen::Matrix2cd rr = bk.adjoint() * gc * bk;
            Eigen::LLT<Eigen::Matrix2cd> lx(r), lr(rr);
            if (lx.info() != Eigen::Success || lr.info() != Eigen::Success) continue;
            const Eigen::Matrix2cd x = lx.matrixU(), xr = lr.matrixU();
            Eigen::JacobiSVD<Eigen::Matrix2cd> svd(x * xr.adjoint(),
                                                   Eigen::ComputeFullU | Eigen::ComputeFullV);
            const Eigen::Matrix2cd m = xr.inverse() * svd.matrixV() * svd.matrixU().adjoint() * x;
            if (!m.allFinite()) continue;
            bk = bk * m;
            b[0].col(k) = bk.col(0);
            b[1].col(k) = bk.col(1);
        }
    }

    // Back to time: the first 1.5 set lengths, faded out over the last eighth (MagLS spreads a
    // little beyond the set's own length).
    out.taps = std::min(fft, set.taps + set.taps / 2);
    out.h.assign(std::size_t(2 * acns) * std::size_t(out.taps), 0.0f);
    const int fade = std::max(1, out.taps / 8);
    for (int ear = 0; ear < 2; ++ear)
        for (int m = 0; m < acns; ++m) {
            for (int k = 0; k < bins; ++k) {
                const bool edge = k == 0 || k == bins - 1; // real there
                t.bins[k][0] = b[ear](m, k).real();
                t.bins[k][1] = edge ? 0.0 : b[ear](m, k).imag();
            }
            fftw_execute(t.backward);
            float* f = out.h.data() + (std::size_t(ear * acns + m)) * std::size_t(out.taps);
            for (int n = 0; n < out.taps; ++n) {
                double g = t.real[n] / fft;
                const int intofade = n - (out.taps - fade);
                if (intofade >= 0) g *= 0.5 * (1 + std::cos(M_PI * (intofade + 1) / fade));
                f[n] = float(g);
            }
        }
    return out;
}

} // namespace field
