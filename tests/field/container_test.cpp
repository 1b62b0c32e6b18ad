// The ambisonic fields containers say they hold: Ogg Opus of channel mapping families 2 and 3
// (FFmpeg encodes the first; the second is the first's streams given a demixing matrix, as a
// projection encoder writes), and an MP4 track with a spatial audio box (SA3D) that a small writer
// here adds to the file FFmpeg made. Each reads as ambiX whose first order points where the
// source was encoded, as long as the file it came from.
#include "command.h"
#include "fixtures.h"

#include "field/rotation.h"
#include "snd/snd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using fx::Bytes;

namespace {

constexpr double pi = 3.14159265358979323846;

// Noise from one direction as ambiX of this order, mixed by a matrix (rows: the channels written,
// each a sum of ACNs), 16-bit.
Bytes fieldwave(int order, double azimuth, double elevation, int frames,
                const std::vector<std::vector<double>>& mix = {}) {
    const auto y = field::encodesn3d(azimuth, elevation);
    const int acns = (order + 1) * (order + 1);
    Bytes data;
    std::uint32_t x = 99;
    std::vector<double> v(std::size_t(acns), 0.0);
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(std::int32_t(x) >> 19);
        for (int k = 0; k < acns; ++k) v[std::size_t(k)] = s * y[std::size_t(k)];
        for (int c = 0; c < acns; ++c) {
            double out = v[std::size_t(c)];
            if (!mix.empty()) {
                out = 0;
                for (int k = 0; k < acns; ++k)
                    out += mix[std::size_t(c)][std::size_t(k)] * v[std::size_t(k)];
            }
            data.le16(std::uint16_t(std::int16_t(std::lround(out))));
        }
    }
    return fx::riff({fx::chunk("fmt ", fx::fmtbody(1, std::uint16_t(acns), 48000, 16)),
                     fx::chunk("data", data)});
}

bool ffmpeg(const std::string& in, const std::string& args, const std::string& out) {
    return fx::runcommand("ffmpeg -nostdin -v error -y -i '" + in + "' " + args + " '" + out + "'",
                          true)
               .status == 0;
}

struct Field {
    int channels = 0, order = 0, nondiegetic = 0;
    std::int64_t frames = 0;
    std::string what;
    std::vector<float> samples;
};

// The file from a frame on (placed there by a seek).
Field readfield(const std::string& path, std::int64_t from = 0) {
    Field f;
    const int fd = sndopenfile(path.c_str(), 1, 0);
    EXPECT_GE(fd, 0) << path << ": " << sferrstr();
    if (fd < 0) return f;
    SndProps props{};
    sndreadheader(fd, &props);
    SndContainer c;
    EXPECT_EQ(sndreadcontainer(fd, &c), 1);
    f.channels = props.channels;
    f.order = c.ambisonicorder;
    f.nondiegetic = c.nondiegetic;
    f.what = c.what;
    f.frames = sndgetsize64(fd) / props.channels - from;
    EXPECT_EQ(sndsetpos64(fd, from * props.channels, 0), from * props.channels);
    f.samples.resize(std::size_t(f.frames * props.channels));
    EXPECT_EQ(sndreadfloats(f.samples.data(), int(f.samples.size()), fd, 0), int(f.samples.size()));
    sndclosefile(fd);
    return f;
}

// Where the first order points: the intensity W times (X, Y, Z), in degrees.
std::array<double, 2> directionof(const Field& f) {
    double x = 0, y = 0, z = 0;
    for (std::int64_t i = 0; i < f.frames; ++i) {
        const float* s = f.samples.data() + std::size_t(i) * std::size_t(f.channels);
        y += double(s[0]) * s[1], z += double(s[0]) * s[2], x += double(s[0]) * s[3];
    }
    return {std::atan2(y, x) * 180 / pi, std::atan2(z, std::hypot(x, y)) * 180 / pi};
}

// Ogg's page checksum (polynomial 0x04C11DB7, no reflection).
std::uint32_t oggcrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= std::uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// An Ogg Opus file of mapping family 2 given family 3: its identification header (the first
// page) rewritten with a demixing matrix (channels x streams' channels, column-major, in 1/32768)
// whose columns follow the old header's mapping, so that channel c decodes as sum_k demix[c][k]
// times what was encoded as channel k.
std::vector<std::uint8_t> asfamily3(const std::vector<std::uint8_t>& ogg,
                                    const std::vector<std::vector<double>>& demix) {
    const std::size_t segments = ogg[26];
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) body += ogg[27 + s];
    const std::uint8_t* head = ogg.data() + 27 + segments;
    const int channels = head[9], streams = head[19], coupled = head[20];
    const int inputs = streams + coupled;
    std::vector<std::uint8_t> packet(head, head + 19);
    packet[18] = 3;
    packet.push_back(std::uint8_t(streams));
    packet.push_back(std::uint8_t(coupled));
    // Encoded channel k is stream channel mapping[k].
    auto columns = std::vector<std::vector<double>>(
        std::size_t(inputs), std::vector<double>(std::size_t(channels), 0.0));
    for (int k = 0; k < channels; ++k)
        for (int c = 0; c < channels; ++c)
            columns[head[21 + k]][std::size_t(c)] = demix[std::size_t(c)][std::size_t(k)];
    for (const auto& column : columns)
        for (double v : column) {
            const auto q =
                std::uint16_t(std::int16_t(std::lround(std::clamp(v * 32768, -32768.0, 32767.0))));
            packet.push_back(std::uint8_t(q & 0xFF));
            packet.push_back(std::uint8_t(q >> 8));
        }
    std::vector<std::uint8_t> page(ogg.begin(), ogg.begin() + 26);
    for (std::size_t n = packet.size();; n -= 255) {
        page.push_back(std::uint8_t(std::min<std::size_t>(n, 255)));
        if (n < 255) break;
    }
    page.insert(page.begin() + 26, std::uint8_t(page.size() - 26));
    page.insert(page.end(), packet.begin(), packet.end());
    std::fill(page.begin() + 22, page.begin() + 26, 0);
    const std::uint32_t crc = oggcrc(page.data(), page.size());
    for (int b = 0; b < 4; ++b) page[std::size_t(22 + b)] = std::uint8_t(crc >> (8 * b));
    page.insert(page.end(), ogg.begin() + std::ptrdiff_t(27 + segments + body), ogg.end());
    return page;
}

// A Hadamard matrix of this size (a power of two), orthonormal.
std::vector<std::vector<double>> hadamard(int n) {
    auto h = std::vector<std::vector<double>>(std::size_t(n), std::vector<double>(std::size_t(n)));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            h[std::size_t(r)][std::size_t(c)] =
                (__builtin_popcount(unsigned(r & c)) % 2 ? -1.0 : 1.0) / std::sqrt(double(n));
    return h;
}

std::uint32_t be32at(const std::vector<std::uint8_t>& v, std::size_t at) {
    return std::uint32_t(v[at]) << 24 | std::uint32_t(v[at + 1]) << 16 |
           std::uint32_t(v[at + 2]) << 8 | v[at + 3];
}

// The file with an SA3D box appended to its first sound sample entry (moov/trak/mdia/minf/stbl/
// stsd/entry), every box around it lengthened. FFmpeg writes moov after the media data, so no
// chunk offset moves.
std::vector<std::uint8_t> withspatialbox(std::vector<std::uint8_t> mp4, int order,
                                         const std::vector<std::uint32_t>& map) {
    Bytes box;
    box.be32(std::uint32_t(20 + 4 * map.size())).tag("SA3D").u8(0).u8(0).be32(std::uint32_t(order));
    box.u8(0).u8(0).be32(std::uint32_t(map.size()));
    for (std::uint32_t m : map) box.be32(m);
    std::vector<std::size_t> path; // where each enclosing box starts
    static const char* const names[] = {"moov", "trak", "mdia", "minf", "stbl", "stsd"};
    std::size_t at = 0, end = mp4.size();
    for (const char* name : names) {
        while (at + 8 <= end && std::memcmp(&mp4[at + 4], name, 4) != 0) at += be32at(mp4, at);
        if (at + 8 > end) return {};
        path.push_back(at);
        end = at + be32at(mp4, at);
        at += std::strcmp(name, "stsd") == 0 ? 16 : 8;
    }
    path.push_back(at); // the first sample entry
    const std::size_t entryend = at + be32at(mp4, at);
    mp4.insert(mp4.begin() + std::ptrdiff_t(entryend), box.v.begin(), box.v.end());
    for (std::size_t p : path) {
        const std::uint32_t size = be32at(mp4, p) + std::uint32_t(box.v.size());
        for (int b = 0; b < 4; ++b) mp4[p + std::size_t(b)] = std::uint8_t(size >> (24 - 8 * b));
    }
    return mp4;
}

TEST(ContainerFields, OpusFamiliesTwoAndThreeAreAmbixFromWhereTheSourceWas) {
    const int frames = 48000;
    const double azimuth = 70, elevation = 25;
    struct Case {
        int order;
        bool family3;
        const char* ext;
    } cases[] = {{1, false, "opus"}, {3, false, "opus"}, {1, true, "opus"},
                 {3, true, "opus"},  {1, false, "webm"}, {3, false, "mka"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.order) + (c.family3 ? " family 3 " : " family 2 ") + c.ext);
        fx::TempDir dir;
        const int acns = (c.order + 1) * (c.order + 1);
        // Family 3: what is coded is the field mixed (a Hadamard matrix), and the header's
        // demixing matrix (its transpose) makes the field again.
        const auto h = hadamard(acns);
        auto demix = std::vector<std::vector<double>>(std::size_t(acns),
                                                      std::vector<double>(std::size_t(acns)));
        for (int r = 0; r < acns; ++r)
            for (int k = 0; k < acns; ++k)
                demix[std::size_t(r)][std::size_t(k)] = h[std::size_t(k)][std::size_t(r)];
        const std::string wav = dir.write("in.wav", fieldwave(c.order, azimuth, elevation, frames,
                                                              c.family3 ? h : decltype(h){}));
        std::string path = dir.file(std::string("out.") + c.ext);
        ASSERT_TRUE(ffmpeg(wav, "-c:a libopus -mapping_family 2 -b:a 512k", path));
        if (c.family3) path = dir.write("family3.opus", Bytes{asfamily3(fx::readall(path), demix)});
        const Field f = readfield(path);
        EXPECT_EQ(f.channels, acns);
        EXPECT_EQ(f.order, c.order);
        EXPECT_EQ(f.frames, frames) << "the encoder's first and last samples, no more";
        EXPECT_EQ(f.what, std::string("Opus in ") + (c.ext == std::string("webm")  ? "WebM"
                                                     : c.ext == std::string("mka") ? "Matroska"
                                                                                   : "Ogg"));
        // From the start, and from a place sought in the middle.
        for (const Field& part : {f, readfield(path, 30011)}) {
            const auto d = directionof(part);
            EXPECT_NEAR(d[0], azimuth, 3.0);
            EXPECT_NEAR(d[1], elevation, 3.0);
        }
        EXPECT_EQ(readfield(path, 30011).frames, frames - 30011);
    }
}

TEST(ContainerFields, AHeadLockedPairFollowsTheField) {
    fx::TempDir dir;
    // 18 channels: third order and two of stereo.
    Bytes data;
    for (int i = 0; i < 4800 * 18; ++i)
        data.le16(std::uint16_t(std::int16_t((i * 7919) % 20000 - 10000)));
    const std::string wav = dir.write(
        "in.wav",
        fx::riff({fx::chunk("fmt ", fx::fmtbody(1, 18, 48000, 16)), fx::chunk("data", data)}));
    ASSERT_TRUE(ffmpeg(wav, "-c:a libopus -mapping_family 2", dir.file("out.opus")));
    const Field f = readfield(dir.file("out.opus"));
    EXPECT_EQ(f.order, 3);
    EXPECT_EQ(f.nondiegetic, 2);
}

TEST(ContainerFields, AnMp4SpatialAudioBoxSaysTheChannelOrder) {
    const int frames = 30000;
    fx::TempDir dir;
    // Written W X Y Z: the box maps ACN k to the track's channel map[k] (0, 2, 3, 1); FFmpeg's
    // own reading of such a box takes only the plain order, which the second case has.
    const std::vector<std::vector<double>> wxyz = {
        {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const std::string mixed = dir.write("wxyz.wav", fieldwave(1, -40, 10, frames, wxyz));
    const std::string plain = dir.write("acn.wav", fieldwave(1, -40, 10, frames));
    struct Case {
        std::string wav;
        std::vector<std::uint32_t> map;
    } cases[] = {{mixed, {0, 2, 3, 1}}, {plain, {0, 1, 2, 3}}};
    const Field want = [&] {
        const int fd = sndopenfile(plain.c_str(), 1, 0);
        Field w;
        w.samples.resize(std::size_t(frames) * 4);
        sndreadfloats(w.samples.data(), int(w.samples.size()), fd, 0);
        sndclosefile(fd);
        return w;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.map[1]));
        ASSERT_TRUE(ffmpeg(c.wav, "-c:a flac -strict -2", dir.file("plain.mp4")));
        const auto boxed = withspatialbox(fx::readall(dir.file("plain.mp4")), 1, c.map);
        ASSERT_FALSE(boxed.empty());
        const std::string path = dir.write("spatial.mp4", Bytes{boxed});
        const Field f = readfield(path);
        EXPECT_EQ(f.order, 1);
        EXPECT_EQ(f.what, "FLAC in MP4");
        ASSERT_EQ(f.samples.size(), want.samples.size());
        EXPECT_EQ(std::memcmp(f.samples.data(), want.samples.data(), want.samples.size() * 4), 0);
        // Without the box it is four plain channels.
        const Field bare = readfield(dir.file("plain.mp4"));
        EXPECT_EQ(bare.order, 0);
    }
}

} // namespace
