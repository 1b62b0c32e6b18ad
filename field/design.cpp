#include "field/design.h"

#include "field/rotation.h"

#include <Eigen/Dense>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace field {

const char* designname(DesignMethod method) {
    switch (method) {
    case DesignMethod::allrad: return "AllRAD";
    case DesignMethod::epad: return "EPAD";
    case DesignMethod::sad: break;
    }
    return "SAD";
}

namespace {

using Eigen::MatrixXd;
using Eigen::Vector3d;

constexpr double degree = M_PI / 180;

Vector3d towards(double azimuth, double elevation) {
    const double a = azimuth * degree, e = elevation * degree;
    return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}

double azimuthof(const Vector3d& v) { return std::atan2(v.y(), v.x()) / degree; }
double elevationof(const Vector3d& v) { return std::asin(std::clamp(v.z(), -1.0, 1.0)) / degree; }

double between(const Vector3d& a, const Vector3d& b) {
    return std::acos(std::clamp(a.dot(b) / (a.norm() * b.norm()), -1.0, 1.0)) / degree;
}

// n directions spread near-uniformly over the sphere (a Fibonacci spiral).
std::vector<Vector3d> spread(int n) {
    std::vector<Vector3d> v;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - (2.0 * i + 1) / n, r = std::sqrt(1 - z * z);
        v.emplace_back(r * std::cos(golden * i), r * std::sin(golden * i), z);
    }
    return v;
}

// The SN3D harmonics of a direction to the order, ACN.
Eigen::VectorXd harmonics(const Vector3d& v, int order) {
    const auto y = encodesn3d(azimuthof(v), elevationof(v));
    Eigen::VectorXd h((order + 1) * (order + 1));
    for (int k = 0; k < h.size(); ++k) h[k] = y[std::size_t(k)];
    return h;
}

// The faces of the convex hull of the points (indices), through Qhull: triangles, and polygons
// where speakers lie in one plane (a rectangle of four, say).
bool hull(const std::vector<Vector3d>& points, std::vector<std::vector<int>>* faces) {
    std::vector<coordT> coords;
    for (const Vector3d& p : points) coords.insert(coords.end(), {p.x(), p.y(), p.z()});
    qhT qhull{};
    qhT* qh = &qhull;
    std::FILE* quiet = std::fopen("/dev/null", "w");
    qh_zero(qh, quiet);
    char options[] = "qhull";
    const int failed =
        qh_new_qhull(qh, 3, int(points.size()), coords.data(), False, options, nullptr, quiet);
    if (!failed) {
        facetT* facet;
        vertexT *vertex, **vertexp;
        FORALLfacets {
            std::vector<int> face;
            FOREACHvertex_(facet->vertices) face.push_back(qh_pointid(qh, vertex->point));
            if (face.size() >= 3) faces->push_back(face);
        }
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    if (quiet) std::fclose(quiet);
    return !failed && !faces->empty();
}

// Vector-base panning over the hull's faces: the gains (unit energy) of each point for a
// direction. A polygon's gains are the mean of those of every triangle of its corners that holds
// the direction, so that no diagonal is preferred (a symmetric layout pans symmetrically).
// Outside every face (a hull that does not hold the listener) the triangle it is nearest to,
// without its negative gains.
class Panner {
  public:
    Panner(const std::vector<Vector3d>& points, const std::vector<std::vector<int>>& faces)
        : n(int(points.size())) {
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const std::vector<int>& v = faces[f];
            // Every triple of a small polygon's corners; a larger one (only crafted layouts have
            // them) is fanned around its edge, corners - 2 triangles rather than a cube of them.
            if (v.size() > mostcorners) {
                const std::vector<int> round = aroundface(points, v);
                for (std::size_t k = 1; k + 1 < round.size(); ++k)
                    addtriangle(points, round[0], round[k], round[k + 1], int(f));
                continue;
            }
            for (std::size_t a = 0; a < v.size(); ++a)
                for (std::size_t b = a + 1; b < v.size(); ++b)
                    for (std::size_t c = b + 1; c < v.size(); ++c)
                        addtriangle(points, v[a], v[b], v[c], int(f));
        }
    }
    Eigen::VectorXd gains(const Vector3d& d) const {
        Eigen::VectorXd out = Eigen::VectorXd::Zero(n);
        int best = -1, found = -1;
        double bestmin = -INFINITY;
        for (std::size_t t = 0; t < tri.size(); ++t) {
            if (found >= 0 && face[t] != found) break;
            const Vector3d h = inverse[t] * d;
            if (h.minCoeff() >= -1e-9) {
                found = face[t];
                add(&out, t, h);
            } else if (found < 0 && h.minCoeff() > bestmin) {
                bestmin = h.minCoeff(), best = int(t);
            }
        }
        if (found < 0 && best >= 0) add(&out, std::size_t(best), inverse[std::size_t(best)] * d);
        if (out.norm() > 0) out /= out.norm();
        return out;
    }

  private:
    static constexpr std::size_t mostcorners = 8;
    void addtriangle(const std::vector<Vector3d>& points, int a, int b, int c, int f) {
        Eigen::Matrix3d m;
        m.col(0) = points[std::size_t(a)];
        m.col(1) = points[std::size_t(b)];
        m.col(2) = points[std::size_t(c)];
        if (std::abs(m.determinant()) < 1e-9) return;
        tri.push_back({a, b, c});
        inverse.push_back(m.inverse());
        face.push_back(f);
    }
    // A face's corners in order around its centre.
    static std::vector<int> aroundface(const std::vector<Vector3d>& points, std::vector<int> v) {
        Vector3d centre = Vector3d::Zero();
        for (int i : v) centre += points[std::size_t(i)];
        centre /= double(v.size());
        const Vector3d normal = centre.normalized();
        const Vector3d u = (points[std::size_t(v[0])] - centre).normalized();
        const Vector3d w = normal.cross(u);
        auto angle = [&](int i) {
            const Vector3d d = points[std::size_t(i)] - centre;
            return std::atan2(d.dot(w), d.dot(u));
        };
        std::sort(v.begin(), v.end(), [&](int a, int b) { return angle(a) < angle(b); });
        return v;
    }
    void add(Eigen::VectorXd* out, std::size_t t, Vector3d g) const {
        g = g.cwiseMax(0.0);
        if (g.norm() > 0) g /= g.norm();
        for (int k = 0; k < 3; ++k) (*out)[tri[t][std::size_t(k)]] += g[k];
    }
    int n;
    std::vector<std::array<int, 3>> tri;
    std::vector<Eigen::Matrix3d> inverse;
    std::vector<int> face; // the hull face each triangle is of, in order
};

// max-rE weights per order (Zotter and Frank's approximation): P_n(cos(137.9 / (N + 1.51))).
std::vector<double> maxre(int order) {
    const double x = std::cos(137.9 / (order + 1.51) * degree);
    std::vector<double> p{1.0, x};
    for (int n = 2; n <= order; ++n)
        p.push_back(((2 * n - 1) * x * p[std::size_t(n - 1)] - (n - 1) * p[std::size_t(n - 2)]) /
                    n);
    p.resize(std::size_t(order + 1));
    return p;
}

// The mean over the spread of the energy of the feeds of D (rows, SN3D columns) with the order
// weights for a plane wave of unit W.
double meanenergy(const MatrixXd& d, const std::vector<double>& weight,
                  const std::vector<Vector3d>& over, int order) {
    double sum = 0;
    for (const Vector3d& v : over) {
        Eigen::VectorXd y = harmonics(v, order);
        for (int k = 0; k < y.size(); ++k) y[k] *= weight[std::size_t(orderofacn(k))];
        sum += (d * y).squaredNorm();
    }
    return sum / double(over.size());
}

struct Point {
    Vector3d at;
    int speaker = -1; // index in the layout; -1 for one added here
    bool imaginary = false;
};

} // namespace

int layoutorderlimit(const SpeakerLayout& layout) {
    const int l = layout.real();
    bool flat = true;
    for (const LayoutSpeaker& s : layout.speakers)
        if (!s.imaginary && !s.lfe && std::fabs(s.elevation) > 10) flat = false;
    return std::clamp(flat ? (l - 1) / 2 : int(std::floor(std::sqrt(double(l)))), 1, maxorder);
}

namespace {

bool design(const SpeakerLayout& layout, int asked, const DesignOptions& o, DecoderDesign* out,
            std::string* why);

} // namespace

bool designdecoder(const SpeakerLayout& layout, int asked, const DesignOptions& o,
                   DecoderDesign* out, std::string* why) {
    if (layout.speakers.size() > std::size_t(maxlayoutspeakers)) {
        *why = "more than " + std::to_string(maxlayoutspeakers) +
               " loudspeakers, imaginary ones included";
        return false;
    }
    try {
        return design(layout, asked, o, out, why);
    } catch (const std::bad_alloc&) {
        *why = "no memory to design a decoder for this layout";
        return false;
    }
}

namespace {

bool design(const SpeakerLayout& layout, int asked, const DesignOptions& o, DecoderDesign* out,
            std::string* why) {
    if (layout.real() < 2) {
        *why = "a layout needs two loudspeakers at least";
        return false;
    }
    if (layout.outputs() > 64) {
        *why = "more than 64 output channels";
        return false;
    }
    DecoderDesign design;
    const int limit = layoutorderlimit(layout);
    const int order = std::clamp(asked, 1, std::min(limit, maxorder));
    if (order < asked)
        design.warnings.push_back("order " + std::to_string(asked) + " asked, " +
                                  std::to_string(order) + " designed: the layout's " +
                                  std::to_string(layout.real()) + " speakers carry no more");
    const int acns = (order + 1) * (order + 1);

    // The points of the hull: the speakers with a feed, the layout's imaginary ones, and one at
    // a pole where no speaker is more than 10 degrees above (below) the horizon, so that the
    // hull holds the listener: the missing floor of a dome, the ceiling of a ring.
    std::vector<Point> points;
    std::vector<int> realpoint;
    for (std::size_t i = 0; i < layout.speakers.size(); ++i) {
        const LayoutSpeaker& s = layout.speakers[i];
        if (s.lfe) continue;
        if (!s.imaginary) realpoint.push_back(int(points.size()));
        points.push_back({towards(s.azimuth, s.elevation), int(i), s.imaginary});
    }
    for (const double pole : {90.0, -90.0}) {
        bool beyond = false; // a speaker more than 10 degrees towards the pole
        for (const Point& p : points)
            beyond |= p.at.z() * (pole > 0 ? 1 : -1) > std::sin(10 * degree);
        if (!beyond) points.push_back({towards(0, pole), -1, true});
    }
    // Layout checks.
    for (std::size_t a = 0; a < realpoint.size(); ++a)
        for (std::size_t b = a + 1; b < realpoint.size(); ++b) {
            const Point &p = points[std::size_t(realpoint[a])],
                        &q = points[std::size_t(realpoint[b])];
            if (between(p.at, q.at) < 2)
                design.warnings.push_back(
                    "speakers " + layout.speakers[std::size_t(p.speaker)].name + " and " +
                    layout.speakers[std::size_t(q.speaker)].name + " point the same way");
        }
    {
        double hole = 0;
        Vector3d where = Vector3d::UnitZ();
        for (const Vector3d& d : spread(2000)) {
            double nearest = 180;
            for (int r : realpoint)
                nearest = std::min(nearest, between(d, points[std::size_t(r)].at));
            if (nearest > hole) hole = nearest, where = d;
        }
        // Under a layout with no speaker below the horizon (most rooms' rigs) the hole is what
        // the layout is, not a fault of it.
        bool floorless = true;
        for (int r : realpoint) floorless &= elevationof(points[std::size_t(r)].at) >= -10;
        if (hole > 60 && floorless && elevationof(where) < -30) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "no speaker below the horizon, as the layout has none there (nearest "
                          "%.0f degrees from straight down)",
                          hole);
            design.notes.push_back(text);
        } else if (hole > 60) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "a hole: no speaker within %.0f degrees of azimuth %.0f, elevation %.0f",
                          hole, azimuthof(where), elevationof(where));
            design.warnings.push_back(text);
        }
    }

    const auto real = realpoint.size();
    MatrixXd d = MatrixXd::Zero(Eigen::Index(real), acns);    // rows: the real speakers
    std::vector<double> mode(static_cast<std::size_t>(acns)); // SN3D to N3D, squared
    for (int k = 0; k < acns; ++k) mode[std::size_t(k)] = 2.0 * orderofacn(k) + 1;
    if (o.method == DesignMethod::sad) {
        for (std::size_t r = 0; r < real; ++r) {
            const Eigen::VectorXd y = harmonics(points[std::size_t(realpoint[r])].at, order);
            for (int k = 0; k < acns; ++k) d(Eigen::Index(r), k) = mode[std::size_t(k)] * y[k];
        }
    } else if (o.method == DesignMethod::epad) {
        MatrixXd y(Eigen::Index(real), acns); // N3D
        for (std::size_t r = 0; r < real; ++r) {
            const Eigen::VectorXd h = harmonics(points[std::size_t(realpoint[r])].at, order);
            for (int k = 0; k < acns; ++k)
                y(Eigen::Index(r), k) = h[k] * std::sqrt(mode[std::size_t(k)]);
        }
        Eigen::JacobiSVD<MatrixXd> svd(y, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const auto& s = svd.singularValues();
        Eigen::Index rank = 0;
        while (rank < s.size() && s[rank] > 1e-6 * s[0]) ++rank;
        // Fewer independent directions than the order's components: what the speakers cannot
        // tell apart is dropped, and the energy is no longer the same from every direction.
        if (rank < acns)
            design.warnings.push_back("EPAD drops what these speakers cannot carry at order " +
                                      std::to_string(order) + " (" + std::to_string(rank) + " of " +
                                      std::to_string(acns) + " components): not energy-preserving");
        const MatrixXd e = svd.matrixU().leftCols(rank) * svd.matrixV().leftCols(rank).transpose();
        for (int k = 0; k < acns; ++k) d.col(k) = e.col(k) * std::sqrt(mode[std::size_t(k)]);
    } else {
        std::vector<Vector3d> at;
        for (const Point& p : points) at.push_back(p.at);
        std::vector<std::vector<int>> triangles;
        if (!hull(at, &triangles)) {
            *why = "the speakers span no volume (all in one plane through the listener?)";
            return false;
        }
        const Panner panner(at, triangles);
        // The spread and its mirror image, so that a layout symmetric left for right gets a
        // decoder that is too.
        std::vector<Vector3d> virtuals = spread(2500);
        for (std::size_t i = 0, n = virtuals.size(); i < n; ++i)
            virtuals.emplace_back(virtuals[i].x(), -virtuals[i].y(), virtuals[i].z());
        MatrixXd all = MatrixXd::Zero(Eigen::Index(points.size()), acns);
        for (const Vector3d& v : virtuals) {
            const Eigen::VectorXd g = panner.gains(v);
            Eigen::VectorXd y = harmonics(v, order);
            for (int k = 0; k < acns; ++k) y[k] *= mode[std::size_t(k)];
            all += g * y.transpose();
        }
        // Imaginary points: dropped, or spread to the real speakers they share a triangle with.
        if (o.spreadimaginary)
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (!points[i].imaginary) continue;
                std::vector<int> next;
                for (const auto& t : triangles)
                    if (std::find(t.begin(), t.end(), int(i)) != t.end())
                        for (int k : t)
                            if (!points[std::size_t(k)].imaginary &&
                                std::find(next.begin(), next.end(), k) == next.end())
                                next.push_back(k);
                for (int k : next)
                    all.row(k) += all.row(Eigen::Index(i)) / std::sqrt(double(next.size()));
            }
        for (std::size_t r = 0; r < real; ++r) d.row(Eigen::Index(r)) = all.row(realpoint[r]);
    }

    // Scaled so that a plane wave's feeds carry the energy of its W on average over the sphere,
    // basic below the crossover; max-rE above with the same mean energy.
    const std::vector<Vector3d> sphere = spread(2000);
    const std::vector<double> ones(std::size_t(order + 1), 1.0), weights = maxre(order);
    const double basic = meanenergy(d, ones, sphere, order);
    if (!(basic > 0)) {
        *why = "the design gives the speakers nothing";
        return false;
    }
    d /= std::sqrt(basic);
    const double high = meanenergy(d, weights, sphere, order);
    std::vector<double> highgain = weights;
    for (double& g : highgain) g /= std::sqrt(high);

    AmbdecPreset& p = design.preset;
    p.description =
        std::string(designname(o.method)) + " for " + layout.name + ", order " +
        std::to_string(order) +
        (o.method == DesignMethod::allrad && o.spreadimaginary ? ", imaginary speakers spread"
                                                               : "");
    for (int k = 0; k < acns; ++k) p.acns.push_back(k);
    p.bands = o.twobands ? 2 : 1;
    p.scale = CoeffScale::sn3d;
    p.inputscale = "sn3d";
    p.xoverfreq = o.crossover;
    double nearest = INFINITY, farthest = 0;
    for (const LayoutSpeaker& s : layout.speakers)
        if (!s.imaginary && !s.lfe)
            nearest = std::min(nearest, s.radius), farthest = std::max(farthest, s.radius);
    p.delaycomp = p.levelcomp = farthest - nearest > 0.01;
    const int outputs = layout.outputs();
    p.speakers.resize(std::size_t(outputs));
    for (int c = 0; c < outputs; ++c) p.speakers[std::size_t(c)].id = "-" + std::to_string(c + 1);
    for (int b = 0; b < 2; ++b)
        p.rows[b].assign(std::size_t(outputs), std::vector<double>(std::size_t(acns), 0.0));
    p.ordergain[0] = o.twobands ? ones : highgain;
    p.ordergain[1] = highgain;
    for (const LayoutSpeaker& s : layout.speakers) {
        if (s.imaginary || s.channel < 1) continue;
        AmbdecSpeaker& a = p.speakers[std::size_t(s.channel - 1)];
        a.id = s.name.empty() ? std::to_string(s.channel) : s.name;
        a.azimuth = s.azimuth;
        a.elevation = s.elevation;
        a.distance = std::min(s.radius, 100.0);
    }
    for (std::size_t r = 0; r < real; ++r) {
        const LayoutSpeaker& s =
            layout.speakers[std::size_t(points[std::size_t(realpoint[r])].speaker)];
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < acns; ++k)
                p.rows[b][std::size_t(s.channel - 1)][std::size_t(k)] =
                    s.gain * d(Eigen::Index(r), k);
    }
    if (!o.twobands) p.rows[1].clear();
    design.order = order;
    *out = design;
    return true;
}

} // namespace

DecoderQuality decoderquality(const AmbdecPreset& p) {
    DecoderQuality q;
    const int band = p.bands == 2 ? 1 : 0, columns = p.columns();
    std::vector<Vector3d> at;
    std::vector<std::size_t> feeding;
    for (std::size_t s = 0; s < p.speakers.size(); ++s) {
        bool any = false;
        for (double v : p.rows[band][s]) any |= v != 0;
        if (!any) continue;
        feeding.push_back(s);
        at.push_back(towards(p.speakers[s].azimuth, p.speakers[s].elevation));
    }
    struct Heard {
        double energy, re, error;
    };
    auto hear = [&](const Vector3d& d) {
        const auto y = encodesn3d(azimuthof(d), elevationof(d));
        double e = 0;
        Vector3d r = Vector3d::Zero();
        for (std::size_t i = 0; i < feeding.size(); ++i) {
            double g = 0;
            for (int c = 0; c < columns; ++c) {
                const int acn = p.acns[std::size_t(c)];
                g += p.rows[band][feeding[i]][std::size_t(c)] *
                     p.ordergain[band][std::size_t(orderofacn(acn))] * y[std::size_t(acn)];
            }
            e += g * g;
            r += g * g * at[i];
        }
        if (e > 0) r /= e;
        return Heard{e, r.norm(), e > 0 && r.norm() > 0 ? between(r, d) : 180.0};
    };
    // The figures over a near-uniform spread.
    const std::vector<Vector3d> sphere = spread(4000);
    double mean = 0;
    QualityFigures* regions[2] = {&q.upper, &q.whole};
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {0, 0}, sum[2] = {0, 0};
    int count[2] = {0, 0};
    for (auto& f : regions) f->minre = INFINITY;
    for (const Vector3d& d : sphere) {
        const Heard h = hear(d);
        mean += h.energy;
        for (int k = 0; k < 2; ++k) {
            if (k == 0 && d.z() < 0) continue;
            QualityFigures& f = *regions[k];
            lo[k] = std::min(lo[k], h.energy), hi[k] = std::max(hi[k], h.energy);
            sum[k] += h.re, ++count[k];
            f.minre = std::min(f.minre, h.re);
            f.maxerror = std::max(f.maxerror, h.error);
        }
    }
    mean /= double(sphere.size());
    for (int k = 0; k < 2; ++k) {
        regions[k]->meanre = sum[k] / std::max(count[k], 1);
        regions[k]->spreaddb = 10 * std::log10(hi[k] / std::max(lo[k], hi[k] * 1e-10));
    }
    // The picture.
    q.width = int(360 / q.step);
    q.height = int(180 / q.step);
    for (int row = 0; row < q.height; ++row)
        for (int col = 0; col < q.width; ++col) {
            const Heard h = hear(towards(180 - (col + 0.5) * q.step, 90 - (row + 0.5) * q.step));
            q.energydb.push_back(float(10 * std::log10(std::max(h.energy / mean, 1e-10))));
            q.re.push_back(float(h.re));
            q.error.push_back(float(h.error));
        }
    return q;
}

std::string qualitytext(const QualityFigures& f, const char* where) {
    char text[200];
    std::snprintf(
        text, sizeof text,
        "energy within %.1f dB, rE at least %.2f, direction error at most %.0f degrees%s%s",
        f.spreaddb, f.minre, f.maxerror, *where ? " " : "", where);
    return text;
}

namespace {
// A number as the preset reader reads it, whatever the locale; "" when it does not fit (1e15
// and beyond), which fails the whole text rather than leaving stray bytes in it.
std::string decimal(double v) {
    char b[48];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 9);
    if (r.ec != std::errc() || !std::isfinite(v) || std::fabs(v) >= 1e15) return {};
    std::string s(b, r.ptr);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}
} // namespace

bool ambdectext(const AmbdecPreset& p, std::string* text, std::string* why) {
    if (p.order() > 3) {
        *why = "AmbDec presets hold third order at most";
        return false;
    }
    if (p.speakers.empty() || p.speakers.size() > 64) {
        *why = "AmbDec presets hold 1 to 64 speakers";
        return false;
    }
    bool fits = true;
    const auto num = [&fits](double v) {
        std::string s = decimal(v);
        fits = fits && !s.empty();
        return s;
    };
    unsigned mask = 0;
    for (int acn : p.acns) mask |= 1u << acn;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", mask);
    std::string t = "# " + p.description + "\n/description " + p.description + "\n\n/version 3\n\n";
    t += "/dec/chan_mask " + std::string(hex) + "\n/dec/freq_bands " + std::to_string(p.bands) +
         "\n/dec/speakers " + std::to_string(p.speakers.size()) + "\n/dec/coeff_scale " +
         (p.scale == CoeffScale::sn3d  ? "sn3d"
          : p.scale == CoeffScale::n3d ? "n3d"
                                       : "fuma") +
         "\n\n/opt/input_scale " + p.inputscale + "\n/opt/nfeff_comp " + p.nfeff +
         "\n/opt/delay_comp " + (p.delaycomp ? "on" : "off") + "\n/opt/level_comp " +
         (p.levelcomp ? "on" : "off") + "\n/opt/xover_freq " + num(p.xoverfreq) +
         "\n/opt/xover_ratio " + num(p.xoverratio) + "\n\n/speakers/{\n";
    for (const AmbdecSpeaker& s : p.speakers) {
        t += "add_spkr " + s.id + " " + num(s.distance) + " " + num(s.azimuth) + " " +
             num(s.elevation);
        if (!s.port.empty()) t.append(" ").append(s.port);
        t += '\n';
    }
    t += "/}\n";
    for (int b = 0; b < p.bands; ++b) {
        t += p.bands == 1 ? "\n/matrix/{\n" : b == 0 ? "\n/lfmatrix/{\n" : "\n/hfmatrix/{\n";
        t += "order_gain";
        // Appended piece by piece: " " + a temporary string makes GCC 12 at -O3 warn falsely
        // (-Wrestrict) inside the library's operator+.
        for (int n = 0; n <= 3; ++n)
            t.append(" ").append(
                num(n < int(p.ordergain[b].size()) ? p.ordergain[b][std::size_t(n)] : 0));
        t += "\n";
        for (const auto& row : p.rows[b]) {
            t += "add_row";
            for (double v : row) t.append(" ").append(num(v));
            t += "\n";
        }
        t += "/}\n";
    }
    t += "\n/end\n";
    if (!fits) {
        *why = "a number in it is too large to write";
        return false;
    }
    *text = t;
    return true;
}

} // namespace field
