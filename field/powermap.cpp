#include "field/powermap.h"

#include "field/rotation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace field {

bool CovarianceMaker::configure(int n, Layout layout) { return in.configure(n, layout); }

void CovarianceMaker::make(const float* frames, int count, float* c) const {
    std::fill(c, c + 256, 0.0f);
    if (in.order == 0 || count <= 0) return;
    const int acns = in.acns;
    // Summed in float over samples scaled by the block's peak, and scaled back in double within
    // float's range: a file's samples may be as large as a float goes, and their squares are not.
    float peak = 0;
    const std::size_t n = std::size_t(count) * std::size_t(in.channels);
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(frames[i]));
    if (!(peak > 0) || !std::isfinite(peak)) return;
    const float scale = 1.0f / peak;
    float sums[256] = {};
    float b[16];
    for (int i = 0; i < count; ++i) {
        in.gather(frames + std::size_t(i) * std::size_t(in.channels), b);
        for (int r = 0; r < acns; ++r) b[r] *= scale;
        // The upper triangle only; mirrored below at the end.
        for (int r = 0; r < acns; ++r) {
            const float br = b[r];
            float* row = sums + r * 16;
            for (int k = r; k < acns; ++k) row[k] += br * b[k];
        }
    }
    constexpr double most = std::numeric_limits<float>::max();
    const double back = double(peak) * double(peak);
    for (int r = 0; r < acns; ++r)
        for (int k = r; k < acns; ++k)
            c[r * 16 + k] = c[k * 16 + r] =
                float(std::clamp(double(sums[r * 16 + k]) * back, -most, most));
}

void PowerMapper::configure(int order) {
    order_ = std::clamp(order, 0, 3);
    acns = (order_ + 1) * (order_ + 1);
    // Max-rE weights: each order l by P_l(rE), rE = cos(137.9 deg / (N + 1.51)) (Zotter and
    // Frank, "All-round ambisonic panning and decoding", 2012), and by 2l + 1 so that the SN3D
    // harmonics of the beam and the field add up to P_l of the angle between them.
    const double re = std::cos(137.9 / (order_ + 1.51) * M_PI / 180);
    const double p[4] = {1, re, (3 * re * re - 1) / 2, (5 * re * re * re - 3 * re) / 2};
    beams.assign(std::size_t(MapGrid::rows * MapGrid::columns * acns), 0.0f);
    for (int row = 0; row < MapGrid::rows; ++row)
        for (int col = 0; col < MapGrid::columns; ++col) {
            const auto y = encodesn3d(MapGrid::azimuth(col), MapGrid::elevation(row));
            float* w = beams.data() + std::size_t((row * MapGrid::columns + col) * acns);
            for (int k = 0; k < acns; ++k) {
                const int l = k == 0 ? 0 : k < 4 ? 1 : k < 9 ? 2 : 3;
                w[k] = float((2 * l + 1) * p[l] * y[std::size_t(k)]);
            }
        }
}

void PowerMapper::map(const float* c, std::vector<float>* power) const {
    power->assign(std::size_t(MapGrid::rows * MapGrid::columns), 0.0f);
    if (order_ == 0) return;
    // In float (the rows vectorise) over the covariance scaled by its largest entry, scaled back
    // in double within float's range: entries may be as large as a float goes.
    float largest = 0;
    for (int i = 0; i < 256; ++i) largest = std::max(largest, std::fabs(c[i]));
    if (!(largest > 0) || !std::isfinite(largest)) return;
    float scaled[256];
    for (int i = 0; i < 256; ++i) scaled[i] = c[i] / largest;
    constexpr double most = std::numeric_limits<float>::max();
    for (std::size_t g = 0; g < power->size(); ++g) {
        const float* w = beams.data() + g * std::size_t(acns);
        float sum = 0;
        for (int r = 0; r < acns; ++r) {
            float cw = 0;
            const float* row = scaled + r * 16;
            for (int k = 0; k < acns; ++k) cw += row[k] * w[k];
            sum += w[r] * cw;
        }
        // Nothing negative, nothing beyond float.
        (*power)[g] = sum > 0 ? float(std::min(double(sum) * largest, most)) : 0.0f;
    }
}

void PowerMapper::loudest(const std::vector<float>& power, double* azimuth, double* elevation) {
    const auto at = std::size_t(std::max_element(power.begin(), power.end()) - power.begin());
    *azimuth = MapGrid::azimuth(int(at % MapGrid::columns));
    *elevation = MapGrid::elevation(int(at / MapGrid::columns));
}

} // namespace field
