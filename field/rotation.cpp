/*
 * Builds 3 x 3 rotations from angles or a quaternion, extends them to spherical harmonics and
 * applies those to interleaved blocks. shrotation takes order 1 from the 3 x 3 matrix itself and
 * derives each higher order from the one below through nextband; Rotator::process then mixes the
 * harmonics within each order. Rotator keeps the previous block's matrix in from, so that a new
 * orientation is reached gradually over a block. Its configure has to come first, as process
 * leaves the samples alone while the order is 0. encodesn3d is separate and gives the harmonics of
 * a single direction.
 */
#include "field/rotation.h"

#include <algorithm>
#include <cmath>

namespace field {

namespace {
constexpr double radians = M_PI / 180.0;

// A positive angle turns x towards y: at 90 degrees the front (1, 0, 0) becomes the left (0, 1,
// 0).
Matrix3 rz(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}
// A positive angle takes x towards -z, so the front goes down; callers negate the pitch to make
// positive mean up.
Matrix3 ry(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}
Matrix3 rx(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}
} // namespace

Matrix3 identity3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[std::size_t(3 * i + j)] += a[std::size_t(3 * i + k)] * b[std::size_t(3 * k + j)];
    return m;
}

Matrix3 transpose(const Matrix3& a) {
    return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

// The rightmost factor acts first and all three axes stay fixed. With yaw 90 and pitch 90 a source
// in front goes to the left, and the pitch about y then leaves it there.
Matrix3 scenematrix(double yaw, double pitch, double roll) {
    return multiply(rx(roll * radians), multiply(ry(-pitch * radians), rz(yaw * radians)));
}

void wrapangles(double* yaw, double* pitch, double* roll) {
    auto wrap = [](double a) { // into (-180, 180]
        // fmod keeps the sign and leaves less than a full turn, so one correction is enough: 270
        // becomes -90, and -180 becomes 180.
        a = std::fmod(a, 360.0);
        return a > 180 ? a - 360 : a <= -180 ? a + 360 : a;
    };
    double p = wrap(*pitch);
    const bool over = std::fabs(p) > 90;
    // Past a pole the pitch is folded back and yaw and roll gain half a turn: pitch 100 with yaw 0
    // and roll 0 becomes pitch 80, yaw 180, roll 180.
    if (over) p = (p > 0 ? 180 : -180) - p;
    *pitch = p;
    *yaw = wrap(*yaw + (over ? 180 : 0));
    *roll = wrap(*roll + (over ? 180 : 0));
}

// The reverse order of scenematrix, which makes each turn act about the axes the head already has.
// With yaw 90 and pitch 90 the nose goes up first, and the yaw about z leaves it up.
Matrix3 headmatrix(double yaw, double pitch, double roll) {
    return multiply(rz(yaw * radians), multiply(ry(-pitch * radians), rx(roll * radians)));
}

Matrix3 quaternionmatrix(double w, double x, double y, double z) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    // Written as a negation so that NaN, as well as a zero length, gives the identity.
    if (!(n > 0)) return identity3();
    w /= n, x /= n, y /= n, z /= n;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

// The transpose of a rotation is its inverse, so the head's turn is undone after the scene's: a
// head turned 90 degrees left hears a front source at its right.
Matrix3 heardmatrix(const Matrix3& scene, const Matrix3& head) {
    return multiply(transpose(head), scene);
}

namespace {

// One order's rotation, (2l+1) x (2l+1), indexed from -l.
struct Band {
    int l = 0;
    std::array<double, (2 * maxorder + 1) * (2 * maxorder + 1)> m{}; // fixed: made per block
    // The row stride depends on l, so l has to be set before an element is read or written.
    double at(int a, int b) const { return m[std::size_t((a + l) * (2 * l + 1) + (b + l))]; }
    double& at(int a, int b) { return m[std::size_t((a + l) * (2 * l + 1) + (b + l))]; }
};

// Ivanic and Ruedenberg, "Rotation matrices for real spherical harmonics. Direct determination
// by recursion", J. Phys. Chem. 100 (1996), with the corrections of J. Phys. Chem. A 102 (1998).
double p(int i, int a, int b, const Band& one, const Band& prev) {
    // l is the order being built. Columns l and -l do not exist in prev, which ends at l - 1, so
    // the two branches below form them from its two outermost columns.
    const int l = prev.l + 1;
    if (b == l) return one.at(i, 1) * prev.at(a, l - 1) - one.at(i, -1) * prev.at(a, -l + 1);
    if (b == -l) return one.at(i, 1) * prev.at(a, -l + 1) + one.at(i, -1) * prev.at(a, l - 1);
    return one.at(i, 0) * prev.at(a, b);
}

Band nextband(const Band& one, const Band& prev) {
    Band band;
    band.l = prev.l + 1;
    const int l = band.l;
    for (int m = -l; m <= l; ++m) {
        for (int n = -l; n <= l; ++n) {
            const double d = m == 0 ? 1 : 0;
            // The usual product is zero at |n| = l, so the edge columns divide by another one: for
            // l = 2 it is 4 at n = 0 and 12 at n = 2.
            const double denom =
                std::abs(n) < l ? double((l + n) * (l - n)) : double(2 * l * (2 * l - 1));
            const int am = std::abs(m);
            const double u = std::sqrt((l + m) * (l - m) / denom);
            const double v =
                0.5 * std::sqrt((1 + d) * (l + am - 1) * (l + am) / denom) * (1 - 2 * d);
            const double w = -0.5 * std::sqrt((l - am - 1) * (l - am) / denom) * (1 - d);
            double value = 0;
            // The tests for zero are needed, not just quicker: u vanishes at |m| = l, where p
            // would read a row that prev lacks, and w vanishes from |m| = l - 1 on for the same
            // reason.
            if (u != 0) value += u * p(0, m, n, one, prev);
            if (v != 0) {
                double vv;
                // At m = 1 and m = -1 both terms would read row 0 of prev, so one is dropped and
                // the other is scaled by sqrt(2).
                if (m == 0)
                    vv = p(1, 1, n, one, prev) + p(-1, -1, n, one, prev);
                else if (m > 0)
                    vv = p(1, m - 1, n, one, prev) * std::sqrt(m == 1 ? 2.0 : 1.0) -
                         (m == 1 ? 0.0 : p(-1, -m + 1, n, one, prev));
                else
                    vv = (m == -1 ? 0.0 : p(1, m + 1, n, one, prev)) +
                         p(-1, -m - 1, n, one, prev) * std::sqrt(m == -1 ? 2.0 : 1.0);
                value += v * vv;
            }
            if (w != 0) {
                const double ww = m > 0 ? p(1, m + 1, n, one, prev) + p(-1, -m - 1, n, one, prev)
                                        : p(1, m - 1, n, one, prev) - p(-1, -m + 1, n, one, prev);
                value += w * ww;
            }
            band.at(m, n) = value;
        }
    }
    return band;
}

} // namespace

SHMatrix shrotation(const Matrix3& r, int order) {
    SHMatrix out{};
    out[0] = 1;
    if (order < 1) return out;
    // Order 1 in ACN order is (y, z, x).
    const int axis[3] = {1, 2, 0};
    Band one;
    one.l = 1;
    // Indices -1, 0, 1 stand for y, z, x, so both rows and columns are permuted: one.at(1, -1) is
    // r[1], the share of y in the turned x.
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) one.at(a, b) = r[std::size_t(3 * axis[a + 1] + axis[b + 1])];
    Band band = one;
    for (int l = 1; l <= std::min(order, maxorder); ++l) {
        // The recursion needs the band directly below, so the orders are built in ascending order
        // while one stays as it is.
        if (l > 1) band = nextband(one, band);
        // Order l starts at ACN l * l: for l = 2 the block fills rows and columns 4 to 8, and
        // entries between different orders stay zero.
        const int base = l * l;
        for (int a = -l; a <= l; ++a)
            for (int b = -l; b <= l; ++b)
                out[std::size_t((base + a + l) * maxacns + base + b + l)] =
                    static_cast<float>(band.at(a, b));
    }
    return out;
}

std::array<double, maxacns> encodesn3d(double azimuth, double elevation) {
    // SN3D: sqrt((2 - d0m) (n - m)! / (n + m)!) P_n^m(sin el) cos(m az) for m >= 0, sin(|m| az)
    // for m < 0, with the associated Legendre functions without the Condon-Shortley phase, by
    // their recurrences in n; the factorial ratio is built up alongside.
    const double az = azimuth * radians, z = std::sin(elevation * radians);
    const double c = std::sqrt(std::max(0.0, 1 - z * z));
    std::array<double, maxacns> y{};
    double pmm = 1; // P_m^m = (2m - 1)!! c^m
    // m is the outer loop because the recurrence climbs in n at a fixed m, starting from P_m^m.
    for (int m = 0; m <= maxorder; ++m) {
        if (m > 0) pmm *= (2 * m - 1) * c;
        const double cs = std::cos(m * az), sn = std::sin(m * az);
        double p2 = 0, p1 = pmm; // P_{n-2}^m, P_{n-1}^m as n climbs from m
        for (int n = m; n <= maxorder; ++n) {
            double p = pmm;
            if (n == m + 1) p = z * (2 * m + 1) * pmm;
            if (n > m + 1) p = ((2 * n - 1) * z * p1 - (n + m - 1) * p2) / (n - m);
            if (n > m) p2 = p1, p1 = p;
            // For n = 2, m = 1 the loop divides by 2 and 3, giving 1!/3! = 1/6; for m = 0 it does
            // not run and the ratio stays 1.
            double ratio = 1; // (n - m)! / (n + m)!
            for (int k = n - m + 1; k <= n + m; ++k) ratio /= k;
            const double norm = std::sqrt((m == 0 ? 1.0 : 2.0) * ratio) * p;
            // The ACN index is n * n + n + m, with the sine at -m: n = 2, m = 1 fills 7 and 5.
            y[std::size_t(n * n + n + m)] = norm * cs;
            if (m > 0) y[std::size_t(n * n + n - m)] = norm * sn;
        }
    }
    return y;
}

bool Rotator::configure(int n, Layout layout) {
    // Makes the next block jump to its rotation instead of moving there from matrices made for the
    // earlier setup.
    started = false;
    return in.configure(n, layout);
}

void Rotator::jump(const Matrix3& r) {
    from = to = shrotation(r, in.order);
    started = true;
}

void Rotator::process(float* frames, int count, const Matrix3& r) {
    const int order = in.order;
    if (order == 0) return;
    if (!started) jump(r);
    to = shrotation(r, order);
    // With an unchanged orientation only one matrix is applied to each frame.
    const bool moving = from != to;
    float a[maxacns], b[maxacns];
    // The weight runs from 1 / count to exactly 1, for 4 frames 0.25, 0.5, 0.75, 1, so the block
    // ends on the new rotation, where the next one begins.
    for (int i = 0; i < count; ++i) {
        float* f = frames + std::size_t(i) * std::size_t(in.channels);
        // The frame is copied out first, because each turned harmonic needs the old values of its
        // whole order and f is overwritten below.
        in.gather(f, a);
        // W (order 0) never turns; each order turns within itself.
        const float t = moving ? float(i + 1) / float(count) : 1.0f;
        for (int l = 1; l <= order; ++l) {
            const int lo = l * l, hi = (l + 1) * (l + 1);
            for (int row = lo; row < hi; ++row) {
                float sf = 0, st = 0;
                for (int col = lo; col < hi; ++col) {
                    st += to[std::size_t(row * maxacns + col)] * a[col];
                    if (moving) sf += from[std::size_t(row * maxacns + col)] * a[col];
                }
                // Blends the outputs of the two rotations, not their angles.
                b[row] = moving ? sf + t * (st - sf) : st;
            }
        }
        b[0] = a[0];
        // The way back from gather: each channel takes its own harmonic and regains the file's
        // scaling; W is left untouched.
        for (int k = 0; k < in.channels; ++k) {
            const int c = in.acn[std::size_t(k)];
            if (c != 0) f[k] = b[c] / in.tosn3d[std::size_t(k)];
        }
    }
    from = to;
}

} // namespace field
