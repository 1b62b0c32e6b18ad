#include "field/powermap.h"

#include "field/rotation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace field {

bool CovarianceMaker::configure(int n, Layout layout) { return in.configure(n, layout); }

void CovarianceMaker::make(const float* frames, int count, float* c) const {
    if (in.order == 0) return;
    const int acns = in.acns;
    std::fill(c, c + acns * acns, 0.0f);
    if (count <= 0) return;
    // Summed in float over samples scaled by the block's peak, and scaled back in double within
    // float's range: a file's samples may be as large as a float goes, and their squares are not.
    float peak = 0;
    const std::size_t n = std::size_t(count) * std::size_t(in.channels);
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(frames[i]));
    if (!(peak > 0) || !std::isfinite(peak)) return;
    const float scale = 1.0f / peak;
    float sums[maxacns * maxacns];
    std::fill(sums, sums + acns * acns, 0.0f);
    float b[maxacns];
    // From the fourth order on, every eighth frame (512 of a block): the map's picture needs no
    // more, and the audio thread keeps its time (a 64 x 64 covariance of every frame is 2000
    // products a frame).
    const int stride = in.order >= 4 ? 8 : 1;
    for (int i = 0; i < count; i += stride) {
        in.gather(frames + std::size_t(i) * std::size_t(in.channels), b);
        for (int r = 0; r < acns; ++r) b[r] *= scale;
        // The upper triangle only; mirrored below at the end.
        for (int r = 0; r < acns; ++r) {
            const float br = b[r];
            float* row = sums + r * acns;
            for (int k = r; k < acns; ++k) row[k] += br * b[k];
        }
    }
    constexpr double most = std::numeric_limits<float>::max();
    const double back = double(peak) * double(peak) * stride;
    for (int r = 0; r < acns; ++r)
        for (int k = r; k < acns; ++k)
            c[r * acns + k] = c[k * acns + r] =
                float(std::clamp(double(sums[r * acns + k]) * back, -most, most));
}

void PowerMapper::configure(int order) {
    order_ = std::clamp(order, 0, maxorder);
    acns = (order_ + 1) * (order_ + 1);
    // Max-rE weights: each order l by P_l(rE), rE = cos(137.9 deg / (N + 1.51)) (Zotter and
    // Frank, "All-round ambisonic panning and decoding", 2012), and by 2l + 1 so that the SN3D
    // harmonics of the beam and the field add up to P_l of the angle between them.
    const double re = std::cos(137.9 / (order_ + 1.51) * M_PI / 180);
    double p[maxorder + 1] = {1, re};
    for (int l = 2; l <= maxorder; ++l)
        p[l] = ((2 * l - 1) * re * p[l - 1] - (l - 1) * p[l - 2]) / l;
    beams.assign(std::size_t(MapGrid::rows * MapGrid::columns * acns), 0.0f);
    for (int row = 0; row < MapGrid::rows; ++row)
        for (int col = 0; col < MapGrid::columns; ++col) {
            const auto y = encodesn3d(MapGrid::azimuth(col), MapGrid::elevation(row));
            float* w = beams.data() + std::size_t((row * MapGrid::columns + col) * acns);
            for (int k = 0; k < acns; ++k) {
                const int l = orderofacn(k);
                w[k] = float((2 * l + 1) * p[l] * y[std::size_t(k)]);
            }
        }
}

void PowerMapper::map(const float* c, std::vector<float>* power) const {
    power->assign(std::size_t(MapGrid::rows * MapGrid::columns), 0.0f);
    if (order_ == 0) return;
    // In float (the rows vectorise) over the covariance scaled by its largest entry, scaled back
    // in double within float's range: entries may be as large as a float goes.
    const int size = acns * acns;
    float largest = 0;
    for (int i = 0; i < size; ++i) largest = std::max(largest, std::fabs(c[i]));
    if (!(largest > 0) || !std::isfinite(largest)) return;
    std::vector<float> scaled(std::size_t(size), 0.0f);
    for (int i = 0; i < size; ++i) scaled[std::size_t(i)] = c[i] / largest;
    constexpr double most = std::numeric_limits<float>::max();
    for (std::size_t g = 0; g < power->size(); ++g) {
        const float* w = beams.data() + g * std::size_t(acns);
        // w^T C w over the upper triangle: C is symmetric.
        float sum = 0;
        for (int r = 0; r < acns; ++r) {
            const float* row = scaled.data() + r * acns;
            float cw = 0.5f * row[r] * w[r];
            for (int k = r + 1; k < acns; ++k) cw += row[k] * w[k];
            sum += 2 * w[r] * cw;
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
