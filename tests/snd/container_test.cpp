// FLAC, Ogg, MP4 and Matroska files read through snd: FFmpeg's own command line makes them from
// WAVE files built here, and snd must give back exactly what a lossless one holds, where it is
// asked, and refuse a broken one with the reason.
#include "command.h"
#include "fixtures.h"

#include "snd/snd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using fx::Bytes;

namespace {

// A PCM WAVE of interleaved integer samples (16 or 24 bits), extensible with its mask when it has
// one.
Bytes pcmwave(int channels, int bits, std::uint32_t mask, const std::vector<std::int32_t>& samples,
              std::uint32_t rate = 48000) {
    Bytes data;
    for (std::int32_t v : samples) {
        if (bits == 16)
            data.le16(std::uint16_t(v));
        else
            data.u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)).u8(std::uint8_t(v >> 16));
    }
    const auto c = std::uint16_t(channels);
    const auto b = std::uint16_t(bits);
    const Bytes fmt =
        mask ? fx::fmtextbody(c, rate, b, b, mask, fx::guid_pcm) : fx::fmtbody(1, c, rate, b);
    return fx::riff({fx::chunk("fmt ", fmt), fx::chunk("data", data)});
}

// Noise of this many bits, every channel its own.
std::vector<std::int32_t> noise(int channels, int frames, int bits, std::uint32_t seed) {
    std::uint32_t x = seed * 2654435761u + 1;
    std::vector<std::int32_t> out;
    const int shift = 32 - bits;
    for (int i = 0; i < channels * frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out.push_back(std::int32_t(x) >> shift);
    }
    return out;
}

bool ffmpeg(const std::string& in, const std::string& args, const std::string& out) {
    return fx::runcommand("ffmpeg -nostdin -v error -y -i '" + in + "' " + args + " '" + out + "'",
                          true)
               .status == 0;
}

struct Read {
    int fd = -1;
    SndProps props{};
    SndContainer container;
    std::vector<float> samples;
};

// The whole file through snd.
Read readall(const std::string& path) {
    Read r;
    r.fd = sndopenfile(path.c_str(), 1, 0);
    if (r.fd < 0) return r;
    EXPECT_EQ(sndreadheader(r.fd, &r.props), 1);
    sndreadcontainer(r.fd, &r.container);
    const std::int64_t size = sndgetsize64(r.fd);
    r.samples.resize(std::size_t(size));
    // In reads of a size that ends inside frames, as callers may ask.
    std::size_t at = 0;
    while (at < r.samples.size()) {
        const int n =
            sndreadfloats(r.samples.data() + at,
                          int(std::min<std::size_t>(4099, r.samples.size() - at)), r.fd, 0);
        if (n <= 0) break;
        at += std::size_t(n);
    }
    EXPECT_EQ(at, r.samples.size()) << path;
    EXPECT_EQ(sndreadfailed(r.fd), 0);
    return r;
}

TEST(Container, LosslessFilesAreTheWavesTheyCameFrom) {
    struct Case {
        int channels, bits;
        std::uint32_t mask;
        const char* args;
        const char* ext;
        std::uint32_t expectmask;
        const char* what;
    } cases[] = {
        // A plain square count is offered as ambiX, as a plain WAVE file of it is.
        {4, 16, 0, "-c:a flac", "flac", 0, "FLAC"},
        {6, 24, 0x3F, "-c:a flac", "flac", 0x3F, "FLAC"},
        {8, 24, 0x63F, "-c:a flac", "flac", 0x63F, "FLAC"},
        {4, 24, 0, "-c:a flac", "mkv", 0, "FLAC in Matroska"},
        {2, 16, 0, "-c:a flac", "oga", 0x3, "FLAC in Ogg"},
        {4, 16, 0, "-c:a pcm_s16le", "mov", 0, "PCM in MOV"},
        // A video's picture comes first and is passed over.
        {4, 16, 0,
         "-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -map 1:v -map 0:a -c:v mpeg4 "
         "-c:a flac -strict -2",
         "mp4", 0, "FLAC in MP4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + ", " + std::to_string(c.channels) + " channels");
        fx::TempDir dir;
        // Longer than a FLAC block and not a whole number of them.
        const std::string wav = dir.write(
            "in.wav", pcmwave(c.channels, c.bits, c.mask, noise(c.channels, 20011, c.bits, 7)));
        const std::string out = dir.file(std::string("out.") + c.ext);
        ASSERT_TRUE(ffmpeg(wav, c.args, out));
        const Read want = readall(wav);
        const Read got = readall(out);
        ASSERT_GE(got.fd, 0) << sferrstr();
        EXPECT_EQ(got.props.samplerate, 48000);
        EXPECT_EQ(got.props.channels, c.channels);
        EXPECT_EQ(got.props.headerformat, sndformatcontainer);
        EXPECT_EQ(std::uint32_t(sndgetchanmask(got.fd)), c.expectmask);
        EXPECT_EQ(got.container.what, c.what);
        EXPECT_EQ(got.container.ambisonicorder, 0);
        ASSERT_EQ(got.samples.size(), want.samples.size());
        EXPECT_EQ(std::memcmp(got.samples.data(), want.samples.data(), want.samples.size() * 4), 0);
        // Read-only: nothing is added to it.
        EXPECT_LT(sndaddchunk(got.fd, "LIST", "x", 1), 0);
        sndclosefile(want.fd);
        sndclosefile(got.fd);
    }
}

TEST(Container, AnyPlaceAskedIsTheSampleThere) {
    fx::TempDir dir;
    // Two channels of a 24-bit ramp: each frame says its own number (and its negative).
    const int frames = 100003;
    std::vector<std::int32_t> ramp;
    for (int i = 0; i < frames; ++i) ramp.push_back(i), ramp.push_back(-i);
    const std::string wav = dir.write("ramp.wav", pcmwave(2, 24, 0, ramp));
    for (const char* ext : {"flac", "mkv"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("ramp.") + ext);
        ASSERT_TRUE(ffmpeg(wav, "-c:a flac", out));
        const int fd = sndopenfile(out.c_str(), 1, 0);
        ASSERT_GE(fd, 0) << sferrstr();
        ASSERT_EQ(sndgetsize64(fd), 2 * std::int64_t(frames));
        const float step = 256.0f / 2147483648.0f;
        // Backwards and forwards, near and far, at block edges, inside a frame, at and past the
        // end.
        for (std::int64_t at :
             {std::int64_t(77777), std::int64_t(0), std::int64_t(4095), std::int64_t(4096),
              std::int64_t(4097), std::int64_t(50000), std::int64_t(50001), std::int64_t(99000),
              std::int64_t(frames - 1), std::int64_t(123)}) {
            for (int within : {0, 1}) {
                SCOPED_TRACE("frame " + std::to_string(at) + " + " + std::to_string(within));
                ASSERT_EQ(sndsetpos64(fd, 2 * at + within, 0), 2 * at + within);
                EXPECT_EQ(sndgetpos64(fd), 2 * at + within);
                float v[3] = {};
                const int n = sndreadfloats(v, 3, fd, 0);
                const int expect = int(std::min<std::int64_t>(3, 2 * (frames - at) - within));
                ASSERT_EQ(n, expect);
                for (int k = 0; k < n; ++k) {
                    const std::int64_t s = 2 * at + within + k;
                    const float want = float(s % 2 ? -(s / 2) : s / 2) * step;
                    EXPECT_EQ(v[k], want) << "sample " << s;
                }
            }
        }
        EXPECT_EQ(sndsetpos64(fd, 0, 2), 2 * std::int64_t(frames));
        float v = 1;
        EXPECT_EQ(sndreadfloats(&v, 1, fd, 0), 0);
        sndclosefile(fd);
    }
}

// Lossy Opus has no ramp to read, but its whole length is the encoder's input, and a place sought
// gives what reading from the start gives there (the decoder settled over a second before it),
// in Ogg and in WebM, whose millisecond times round its first packet otherwise than the rest. In
// MP4 the end is where the edit list says, which FFmpeg writes in whole milliseconds.
TEST(Container, OpusIsAsLongAsItsInputAndASoughtPlaceIsWhatReadingOnGives) {
    fx::TempDir dir;
    const int frames = 5 * 48000 + 123;
    const std::string wav = dir.write("in.wav", pcmwave(4, 16, 0, noise(4, frames, 16, 5)));
    for (const char* ext : {"opus", "webm", "mp4"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("out.") + ext);
        ASSERT_TRUE(ffmpeg(wav, "-c:a libopus -mapping_family 2", out));
        const Read all = readall(out);
        ASSERT_GE(all.fd, 0) << sferrstr();
        const auto length = std::int64_t(all.samples.size() / 4);
        if (std::string(ext) == "mp4") {
            EXPECT_NEAR(double(length), double(frames), 48.0);
        } else {
            EXPECT_EQ(length, frames);
        }
        for (std::int64_t at : {length - 100, std::int64_t(100000), std::int64_t(7),
                                std::int64_t(48000 * 2 + 1), std::int64_t(0)}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(sndsetpos64(all.fd, at * 4, 0), at * 4);
            float v[64 * 4];
            ASSERT_EQ(sndreadfloats(v, 64 * 4, all.fd, 0), 64 * 4);
            EXPECT_EQ(std::memcmp(v, all.samples.data() + at * 4, sizeof v), 0);
        }
        sndclosefile(all.fd);
    }
}

TEST(Container, BrokenFilesAreRefusedWithTheReason) {
    fx::TempDir dir;
    const std::string wav = dir.write("in.wav", pcmwave(4, 16, 0, noise(4, 48000, 16, 3)));
    ASSERT_TRUE(ffmpeg(wav, "-c:a flac", dir.file("whole.flac")));
    ASSERT_TRUE(ffmpeg(wav, "-c:a flac -strict -2", dir.file("whole.mp4")));
    const std::vector<std::uint8_t> flac = fx::readall(dir.file("whole.flac"));
    const std::vector<std::uint8_t> mp4 = fx::readall(dir.file("whole.mp4"));
    auto part = [](const std::vector<std::uint8_t>& v, std::size_t n) {
        Bytes b;
        b.raw(v.data(), std::min(n, v.size()));
        return b;
    };
    Bytes garbage;
    for (int i = 0; i < 5000; ++i) garbage.u8(std::uint8_t(i * 37 + 11));
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty.flac", Bytes()},
        {"garbage.flac", garbage},
        {"garbage.webm", garbage},
        {"header.flac", part(flac, 100)},
        {"half.flac", part(flac, flac.size() / 2)},
        {"nomoov.mp4", part(mp4, mp4.size() - 200)},
        {"wave.opus", pcmwave(2, 16, 0, noise(2, 100, 16, 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.bytes);
        const int fd = sndopenfile(path.c_str(), 1, 0);
        EXPECT_LT(fd, 0);
        if (fd >= 0) sndclosefile(fd);
        const std::string why = sferrstr();
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(fx::readall(path), c.bytes.v) << "unchanged";
    }
    // The reasons say what is wrong.
    EXPECT_LT(sndopenfile(dir.file("half.flac").c_str(), 1, 0), 0);
    EXPECT_NE(std::string(sferrstr()).find("cut short"), std::string::npos) << sferrstr();
    EXPECT_LT(sndopenfile(dir.file("garbage.webm").c_str(), 1, 0), 0);
    EXPECT_NE(std::string(sferrstr()).find("not a FLAC"), std::string::npos) << sferrstr();
    EXPECT_LT(sndopenfile(dir.file("missing.flac").c_str(), 1, 0), 0);
    EXPECT_NE(std::string(sferrstr()).find("No such file"), std::string::npos) << sferrstr();
    // Such a file is never opened for writing.
    EXPECT_LT(sndopenfile(dir.file("whole.flac").c_str(), 1, 1), 0);
}

} // namespace
