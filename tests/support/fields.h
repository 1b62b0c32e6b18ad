// Encoded sound fields for the convention tests and benchmark: noise from given directions, from
// one at random, from two, or from many (diffuse), of an order, in FuMa (its channel order), SN3D
// or N3D (ACN).
#pragma once

#include "field/ambisonics.h"
#include "field/convention.h"
#include "field/rotation.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fx {

enum class FieldKind { planewave, twosources, diffuse };

// Noise from each direction (azimuth, elevation in degrees), each source its own.
inline std::vector<float> encodedat(const std::vector<std::array<double, 2>>& directions, int order,
                                    field::Convention convention, int frames, std::uint32_t seed) {
    const int acns = (order + 1) * (order + 1);
    std::uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return double(std::int32_t(x)) / 2147483648.0;
    };
    std::vector<std::array<double, field::maxacns>> at;
    for (const auto& d : directions) at.push_back(field::encodesn3d(d[0], d[1]));
    std::vector<double> sn3d(static_cast<std::size_t>(acns));
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
        std::fill(sn3d.begin(), sn3d.end(), 0.0);
        for (const auto& a : at) {
            const double v = 0.1 * next();
            for (int k = 0; k < acns; ++k) sn3d[std::size_t(k)] += v * a[std::size_t(k)];
        }
        if (convention == field::Convention::fuma) {
            for (int c : *field::fumalayout(acns)) {
                const field::FumaComponent& k = field::fumacomponents[c];
                out.push_back(float(sn3d[std::size_t(k.acn)] / k.tosn3d));
            }
        } else {
            for (int k = 0; k < acns; ++k)
                out.push_back(
                    float(sn3d[std::size_t(k)] * (convention == field::Convention::n3d
                                                      ? std::sqrt(2.0 * field::orderofacn(k) + 1)
                                                      : 1.0)));
        }
    }
    return out;
}

// One, two or 200 sources from directions at random over the sphere (or on the horizon).
inline std::vector<float> encodedfield(FieldKind kind, int order, field::Convention convention,
                                       int frames, std::uint32_t seed, bool horizontal = false) {
    std::uint32_t x = seed * 2246822519u + 7;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return double(std::int32_t(x)) / 2147483648.0;
    };
    const int sources = kind == FieldKind::planewave ? 1 : kind == FieldKind::twosources ? 2 : 200;
    std::vector<std::array<double, 2>> directions;
    for (int s = 0; s < sources; ++s) {
        const double az = 180 * next(), el = std::asin(next()) * 180 / M_PI;
        directions.push_back({az, horizontal ? 0.0 : el});
    }
    return encodedat(directions, order, convention, frames, seed);
}

} // namespace fx
