// Turning an Ambisonic sound field, first to seventh order: rotation matrices of real spherical
// harmonics (Ivanic and Ruedenberg's recursion) and their application to blocks of a file's
// channels, FuMa or ambiX, with a change of orientation spread over the block.
//
// Axes: x to the front, y to the left, z up; azimuth counter-clockwise from the front, elevation
// up. A scene rotation (yaw, pitch, roll in degrees) turns the field: yaw about z first (+90 takes
// a source in front to the left), then pitch about y (+ raises a source in front), then roll about
// x (+ raises the left side). A head orientation is the listener's: yaw + turned left, pitch +
// nose up, roll + right ear down; the field is heard as that head hears it.
#pragma once

#include "field/ambisonics.h"

#include <array>
#include <vector>

namespace field {

using Matrix3 = std::array<double, 9>; // row-major; maps field directions to turned ones

Matrix3 identity3();
Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Matrix3 transpose(const Matrix3& a);
// The scene rotation: Rx(roll) Ry(-pitch) Rz(yaw), degrees.
Matrix3 scenematrix(double yaw, double pitch, double roll);
// The same orientation with yaw and roll in -180..180 and pitch in -90..90 (270 is -90; a pitch
// past the pole is the yaw and roll half a turn round).
void wrapangles(double* yaw, double* pitch, double* roll);
// The head's own rotation (yaw, then pitch about the turned y, then roll about the turned x).
Matrix3 headmatrix(double yaw, double pitch, double roll);
// A unit quaternion (w, x, y, z) as a rotation matrix; normalised first.
Matrix3 quaternionmatrix(double w, double x, double y, double z);
// What a head of this orientation hears of a field turned by the scene rotation: H^T S.
Matrix3 heardmatrix(const Matrix3& scene, const Matrix3& head);

// The rotation of real spherical harmonics up to the given order (at most 7) in ACN order (any
// normalisation that is the same within an order: SN3D, N3D): maxacns x maxacns row-major, block
// diagonal, such that M Y(d) = Y(R d).
using SHMatrix = std::array<float, maxacns * maxacns>;
SHMatrix shrotation(const Matrix3& r, int order);

// Encodes a direction (degrees) in ACN order with SN3D normalisation, to order 7: 64 values.
std::array<double, maxacns> encodesn3d(double azimuth, double elevation);

// Rotates blocks of a file's interleaved channels in place. Set up on the window thread; process
// allocates nothing.
class Rotator {
  public:
    // For a file of this many channels in this layout; false when it is not B-format.
    bool configure(int channels, Layout layout);
    bool configured() const { return in.order > 0; }
    // Turns the block from the rotation last used to r, moving linearly across its frames.
    void process(float* frames, int count, const Matrix3& r);
    // The next block starts from r, without a move.
    void jump(const Matrix3& r);

  private:
    Sn3dChannels in;
    SHMatrix from{}, to{};
    bool started = false;
};

} // namespace field
