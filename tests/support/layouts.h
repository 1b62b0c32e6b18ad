// Layouts the decoder tests and the design benchmark share, besides the standard ones.
#pragma once

#include "field/layout.h"

#include <string>
#include <utility>
#include <vector>

namespace fx {

inline field::SpeakerLayout fromdirections(const std::string& name,
                                           const std::vector<std::pair<double, double>>& at) {
    field::SpeakerLayout l;
    l.name = name;
    for (const auto& [az, el] : at) {
        field::LayoutSpeaker s;
        s.azimuth = az, s.elevation = el, s.channel = int(l.speakers.size()) + 1;
        s.name = std::to_string(s.channel);
        l.speakers.push_back(s);
    }
    return l;
}

// A dome of 16: eight on the horizon, six at 40 degrees, two at 75; none below the horizon.
inline field::SpeakerLayout dome() {
    std::vector<std::pair<double, double>> at;
    for (int i = 0; i < 8; ++i) at.emplace_back(i * 45.0, 0);
    for (int i = 0; i < 6; ++i) at.emplace_back(30 + i * 60.0, 40);
    at.emplace_back(0, 75), at.emplace_back(180, 75);
    return fromdirections("dome of 16", at);
}

} // namespace fx
