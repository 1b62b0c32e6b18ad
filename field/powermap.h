// Where the sound comes from: the channel covariance of a B-format block (made where the block is
// delivered, bounded and without allocation) and the power map it gives over directions (made on
// the window thread): for each direction of the grid the power of a max-rE beam steered there.
#pragma once

#include "field/ambisonics.h"

#include <array>
#include <vector>

namespace field {

// The covariance of a file's field as SN3D channels in ACN order: acns x acns for its order
// ((N + 1)^2 harmonics), row-major, symmetric; room here for the largest order.
using Covariance = std::array<float, maxacns * maxacns>;
constexpr int covariancesize(int order) {
    return (order + 1) * (order + 1) * (order + 1) * (order + 1);
}

// Sums b b^T over a block of a file's channels, taken to SN3D in ACN order.
class CovarianceMaker {
  public:
    // False for files that are not B-format.
    bool configure(int channels, Layout layout);
    int order() const { return in.order; }
    int size() const { return in.order > 0 ? covariancesize(in.order) : 0; }
    // The covariance of count interleaved frames, into c (which it overwrites: size() values);
    // from the fourth order on, estimated from every eighth frame.
    void make(const float* frames, int count, float* c) const;

  private:
    Sn3dChannels in;
};

// The grid: azimuth -180..180 and elevation -90..90 in steps of step degrees.
struct MapGrid {
    static constexpr int step = 5;
    static constexpr int columns = 360 / step + 1; // azimuth -180 .. 180
    static constexpr int rows = 180 / step + 1;    // elevation -90 .. 90
    static double azimuth(int column) { return -180.0 + column * step; }
    static double elevation(int row) { return -90.0 + row * step; }
};

// The power arriving from each direction of the grid (rows of elevation from -90, columns of
// azimuth from -180) for a covariance of the given order (covariancesize(order) values).
class PowerMapper {
  public:
    void configure(int order); // the beams of that order, once
    int order() const { return order_; }
    void map(const float* covariance, std::vector<float>* power) const;
    // The loudest direction of a map, degrees.
    static void loudest(const std::vector<float>& power, double* azimuth, double* elevation);

  private:
    int order_ = 0, acns = 0;
    std::vector<float> beams; // per grid point, acns weights
};

} // namespace field
