// ADM metadata built in code: a chna chunk's bytes and axml texts of HOA packs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace fx {

// chna for tracks 1..n with these track format and pack format IDs.
inline std::string chnabytes(const std::vector<std::string>& tracks, const std::string& pack) {
    std::string b;
    auto u16 = [&b](int v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); };
    u16(int(tracks.size())), u16(int(tracks.size()));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        u16(int(i + 1));
        char uid[32];
        std::snprintf(uid, sizeof uid, "ATU_%08x", unsigned(i + 1));
        b += std::string(uid, 12) + tracks[i].substr(0, 14) + pack.substr(0, 11) + '\0';
    }
    return b;
}

// The common definitions' track IDs of an SN3D pack of this order.
inline std::vector<std::string> commontracks(int order) {
    std::vector<std::string> t;
    for (int k = 0; k < (order + 1) * (order + 1); ++k) {
        char id[32];
        std::snprintf(id, sizeof id, "AT_0004%04X_01", unsigned(k + 1));
        t.emplace_back(id);
    }
    return t;
}

// An axml of an HOA pack AP_00041001 whose channel c (track AT_0004100c_01, stream, channel
// format) is of this order and degree, in this normalisation.
inline std::string hoaaxml(const std::vector<std::pair<int, int>>& orderdegree,
                           const std::string& normalization) {
    std::string x = "<?xml version=\"1.0\"?>\n<ebuCoreMain><coreMetadata><format>"
                    "<audioFormatExtended>\n<audioPackFormat audioPackFormatID=\"AP_00041001\" "
                    "typeLabel=\"0004\" typeDefinition=\"HOA\"/>\n";
    for (std::size_t c = 0; c < orderdegree.size(); ++c) {
        char id[16];
        std::snprintf(id, sizeof id, "%04X", unsigned(0x1001 + c));
        const std::string n = id;
        x += "<audioChannelFormat audioChannelFormatID=\"AC_0004" + n +
             "\" typeDefinition=\"HOA\"><audioBlockFormat audioBlockFormatID=\"AB_0004" + n +
             "_00000001\"><order> " + std::to_string(orderdegree[c].first) + " </order><degree>" +
             std::to_string(orderdegree[c].second) + "</degree><normalization>" + normalization +
             "</normalization></audioBlockFormat></audioChannelFormat>\n"
             "<audioStreamFormat audioStreamFormatID=\"AS_0004" +
             n + "\"><audioChannelFormatIDRef>AC_0004" + n +
             "</audioChannelFormatIDRef></audioStreamFormat>\n"
             "<audioTrackFormat audioTrackFormatID=\"AT_0004" +
             n + "_01\"><audioStreamFormatIDRef>AS_0004" + n +
             "</audioStreamFormatIDRef></audioTrackFormat>\n";
    }
    return x + "</audioFormatExtended></format></coreMetadata></ebuCoreMain>\n";
}

inline std::vector<std::string> customtracks(int n) {
    std::vector<std::string> t;
    for (int c = 0; c < n; ++c) {
        char id[32];
        std::snprintf(id, sizeof id, "AT_0004%04X_01", unsigned(0x1001 + c));
        t.emplace_back(id);
    }
    return t;
}

} // namespace fx
