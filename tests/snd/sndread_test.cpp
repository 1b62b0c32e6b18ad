// Float reading, positioning and size through the snd layer.
#include "sfhelp.h"

#include "platform/files.h"
#include "snd/sndint.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

using fx::Bytes;
using fx::chunk;
using fx::err;
using fx::fmtbody;
using fx::riff;

namespace {

// Each test builds a sound file in memory, and this fixture writes it to a scratch folder, opens
// it through the snd layer and closes it at the end. Samples come back through read(), and the
// tests compare them with quotients computed in double and rounded once to float, or bit for bit
// where float equality would mislead. The conversion tests cover the sample types, the read tests
// cover positions, block edges, short files and errors. The last two tests run the same files
// through small and block-sized requests and expect the same samples from both.
class Snd {
  public:
    // The open result is kept unchecked, so a test that could meet a refused file asserts fd() >=
    // 4000 before it reads.
    explicit Snd(const Bytes& bytes) {
        path_ = dir_.write("t.wav", bytes);
        fd_ = sndopenfile(path_.c_str(), 1, 0);
    }
    // The descriptor is closed in the destructor body, before the members go, so the file is
    // closed by the time dir_ removes its folder.
    ~Snd() {
        if (fd_ >= 0) sndclosefile(fd_);
    }
    int fd() const { return fd_; }
    SndFile* rec() const { return sndgetfile(sndcheckfd(fd_)); }
    // An error (negative count) and the end of the data both come back as an empty vector; a test
    // that must tell them apart asks sndreadfailed or calls sndreadfloats itself.
    std::vector<float> read(int count, int rawints = 0) {
        std::vector<float> out(count);
        int n = sndreadfloats(out.data(), count, fd_, rawints);
        out.resize(n < 0 ? 0 : n);
        return out;
    }

  private:
    fx::TempDir dir_;
    std::string path_;
    int fd_;
};

Bytes wave(const Bytes& fmt, const Bytes& samples) {
    return riff({chunk("fmt ", fmt), chunk("data", samples)});
}

// A 16-bit file of n samples whose sample i holds the value i (mod 2^16).
Bytes counting16(int channels, int n) {
    Bytes s;
    for (int i = 0; i < n; ++i) s.le16(static_cast<std::uint16_t>(i));
    return wave(fmtbody(1, static_cast<std::uint16_t>(channels), 44100, 16), s);
}

// Wraps i to 16 bits as counting16 does, so indices above 32767 turn negative: 40000 becomes
// -25536 and is expected as -25536 / 32767.
float f16(int i) { return static_cast<float>(static_cast<std::int16_t>(i) / 32767.0); }

} // namespace

// Integers are scaled by the largest positive value of 16 or 32 bits, so the most negative one
// lands at or just past -1. 8-bit samples are unsigned around 128 and widened to 16 bits: 255
// gives (255 - 128) * 256 = 32512. 24-bit samples fill the top of a 32-bit word. Bits below the
// valid ones are dropped: 0x7FFFFF with 20 valid bits counts as 0x7FFFF000, and 0x123456FF with 24
// counts as 0x12345600.
TEST(SndConvert, EveryReadableSampleType) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Bytes fmt, samples;
        std::vector<float> expect;
    } cases[] = {
        {"16-bit",
         fmtbody(1, 1, 44100, 16),
         Bytes().le16(32767).le16(0).le16(0x8000),
         {1.0f, 0.0f, -1.000030517578125f}},
        {"8-bit WAVE",
         fmtbody(1, 1, 44100, 8),
         Bytes().u8(0).u8(128).u8(255),
         {static_cast<float>(-32768 / 32767.0), 0.0f, static_cast<float>(32512 / 32767.0)}},
        {"24-bit",
         fmtbody(1, 1, 44100, 24),
         Bytes().u8(0xFF).u8(0xFF).u8(0x7F).u8(0).u8(0).u8(0x80),
         {0.99999988079071045f, -1.0f}},
        {"20 in 24",
         fmtbody(1, 1, 44100, 20, 3),
         Bytes().u8(0xFF).u8(0xFF).u8(0x7F),
         {0.99999809265136719f}},
        {"24 in 32",
         fx::fmtextbody(1, 44100, 32, 24, 4, fx::guid_pcm),
         Bytes().le32(0x12345600).le32(0x123456FF).le32(0x80000000),
         {static_cast<float>(0x12345600 / 2147483647.0),
          static_cast<float>(0x12345600 / 2147483647.0),
          static_cast<float>(-2147483648.0 / 2147483647.0)}},
        {"32-bit integer",
         fmtbody(1, 1, 44100, 32),
         Bytes().le32(2147483647).le32(0xFFFFFFFF),
         {1.0f, static_cast<float>(-1 / 2147483647.0)}},
        {"float", fmtbody(3, 1, 44100, 32), Bytes().f32le(1.5f).f32le(-7.25f), {1.5f, -7.25f}},
    };
    // Asking for 100 samples gets the few there are; the second read must then find nothing rather
    // than repeat the buffer.
    for (auto& c : cases) {
        Snd s(wave(c.fmt, c.samples));
        ASSERT_GE(s.fd(), 4000) << c.what << ": " << err();
        EXPECT_EQ(s.read(100), c.expect) << c.what;
        EXPECT_EQ(s.read(100).size(), 0u) << c.what;
    }
    // NaN is unequal to itself, so this case stays out of the table and is compared as bits.
    Snd n(wave(fmtbody(3, 1, 44100, 32), Bytes().f32le(nan)));
    auto got = n.read(4);
    ASSERT_EQ(got.size(), 1u);
    std::uint32_t a, b;
    std::memcpy(&a, &got[0], 4);
    std::memcpy(&b, &nan, 4);
    EXPECT_EQ(a, b); // NaN passes through bit for bit
}

// The single-precision conversions must give exactly the quotients the rule defines, for every
// 16-bit value and for 24-bit values across their whole range, stored in 3 bytes and in 4.
TEST(SndConvert, ConversionsEqualTheDivisionsBitForBit) {
    Bytes all16;
    for (int v = -32768; v <= 32767; ++v) all16.le16(static_cast<std::uint16_t>(v));
    Snd s16(wave(fmtbody(1, 1, 44100, 16), all16));
    // More than the 65536 samples present, so a surplus sample would show up in the count.
    auto got16 = s16.read(70000);
    ASSERT_EQ(got16.size(), 65536u);
    for (int v = -32768; v <= 32767; ++v)
        ASSERT_EQ(got16[std::size_t(v + 32768)], static_cast<float>(v / 32767.0)) << v;

    Bytes in24, in32;
    std::vector<std::int32_t> words;
    // The odd step of 13 varies the low byte as well as the high ones, while keeping the test to
    // about 1.3 million values.
    for (std::int64_t x = -(1 << 23); x < (1 << 23); x += 13) {
        // Shifted as unsigned to put the 24 bits at the top of the word: x = -8388608 gives
        // 0x80000000, that is -2147483648, and is stored in three bytes as 00 00 80.
        auto w = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8);
        words.push_back(w);
        in24.u8(static_cast<std::uint8_t>(x))
            .u8(static_cast<std::uint8_t>(x >> 8))
            .u8(static_cast<std::uint8_t>(x >> 16));
        in32.le32(static_cast<std::uint32_t>(w) | 0x5A); // the low byte is not part of the value
    }
    Snd s24(wave(fmtbody(1, 1, 44100, 24), in24));
    Snd s32(wave(fx::fmtextbody(1, 44100, 32, 24, 0, fx::guid_pcm), in32));
    const int n = static_cast<int>(words.size());
    auto got24 = s24.read(n), got32 = s32.read(n);
    ASSERT_EQ(got24.size(), words.size());
    ASSERT_EQ(got32.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        // One expected value serves both files, since the 3-byte and 4-byte forms carry the same
        // 24 bits.
        const float want = static_cast<float>(words[i] / 2147483647.0);
        ASSERT_EQ(got24[i], want) << words[i];
        ASSERT_EQ(got32[i], want) << words[i];
    }
}

// With rawints set, the float array is only storage for 32-bit integers. They are copied out
// before comparing because 0x7FFFFFFF, read as a float, is a NaN.
TEST(SndConvert, RawIntegersArriveUnchanged) {
    Snd s(wave(fmtbody(1, 1, 44100, 32), Bytes().le32(2147483647).le32(0x80000001)));
    auto got = s.read(2, 1);
    ASSERT_EQ(got.size(), 2u);
    std::int32_t w[2];
    std::memcpy(w, got.data(), 8);
    EXPECT_EQ(w[0], 2147483647);
    EXPECT_EQ(w[1], std::int32_t(0x80000001));
}

TEST(SndConvert, RunsMatchOneSampleAtATime) {
    // The run conversion must give what the single-sample path gives, for every readable type.
    Bytes bytes = fx::pattern(3 * 4 * 50);
    for (auto fmt : {fmtbody(1, 2, 44100, 16), fmtbody(1, 2, 44100, 24),
                     fmtbody(1, 1, 44100, 20, 3), fx::fmtextbody(2, 44100, 32, 24, 3, fx::guid_pcm),
                     fmtbody(1, 2, 44100, 32), fmtbody(3, 2, 44100, 32)}) {
        // Two separate opens give each path its own read position.
        Snd runs(wave(fmt, bytes));
        Snd single(wave(fmt, bytes));
        auto all = runs.read(1000);
        ASSERT_FALSE(all.empty());
        for (float x : all) {
            float y;
            ASSERT_EQ(sndreadsample(&y, single.fd(), 0), 1);
            // Pattern bytes taken as floats may form a NaN, which would fail an equality test even
            // when both paths agree.
            if (std::isnan(x)) {
                EXPECT_TRUE(std::isnan(y));
            } else {
                EXPECT_EQ(x, y);
            }
        }
        float y;
        // The single-sample path must end exactly where the run did, with 0 for the end and not
        // -1.
        EXPECT_EQ(sndreadsample(&y, single.fd(), 0), 0);
    }
}

// Sizes and positions count samples, not frames: 20000 here. Two reads of 8192 leave 3616 for the
// third, and the empty read after it must not move the position.
TEST(SndRead, RequestsAroundTheEnd) {
    const int frames = 10000;
    Snd s(counting16(2, 2 * frames));
    EXPECT_EQ(sndgetsize(s.fd()), 2 * frames);
    int total = 0;
    std::vector<float> got;
    for (int i = 0; i < 2; ++i) {
        got = s.read(8192);
        ASSERT_EQ(got.size(), 8192u);
        EXPECT_EQ(got[0], f16(total));
        total += 8192;
    }
    got = s.read(8192);
    EXPECT_EQ(got.size(), std::size_t(2 * frames - total));
    EXPECT_EQ(got.back(), f16(2 * frames - 1));
    EXPECT_EQ(s.read(8192).size(), 0u);
    EXPECT_EQ(sndgetpos(s.fd()), 2 * frames);
}

TEST(SndRead, PositioningBeforeAtAndAfterTheEnd) {
    const int n = 40000; // samples, more than one buffer
    Snd s(counting16(2, n));
    int d = s.fd();
    // A target before the start is clamped to 0 and is no error.
    EXPECT_EQ(sndsetpos(d, -5, 0), 0);
    EXPECT_EQ(sndsetpos(d, 0, 2), n);
    EXPECT_EQ(s.read(10).size(), 0u);
    // A position past the end is accepted and returned as asked; the read that finds nothing there
    // then brings it back to the end, n.
    EXPECT_EQ(sndsetpos(d, n + 100, 0), n + 100);
    EXPECT_EQ(s.read(10).size(), 0u);
    EXPECT_EQ(sndgetpos(d), n);

    EXPECT_EQ(sndsetpos(d, 0, 0), 0);
    EXPECT_EQ(s.read(100).size(), 100u);
    // Mode 1 counts from the current position, so 100 samples read plus 10 gives 110.
    EXPECT_EQ(sndsetpos(d, 10, 1), 110);
    EXPECT_EQ(s.read(1), std::vector<float>{f16(110)});
    EXPECT_EQ(sndsetpos(d, 20000, 0), 20000); // in the second block
    EXPECT_EQ(sndgetpos(d), 20000);
    EXPECT_EQ(s.read(1), std::vector<float>{f16(20000)});
    // Mode 2 counts from the end. Sample 39999 is the second channel of the last frame, so a
    // position need not fall on a frame start.
    EXPECT_EQ(sndsetpos(d, -1, 2), n - 1);
    EXPECT_EQ(s.read(5), std::vector<float>{f16(n - 1)});
    // An unknown mode is refused with -1.
    EXPECT_EQ(sndsetpos(d, 0, 9), -1);
}

// Asking for the size in the middle of reading must leave both the position and the next sample as
// they were.
TEST(SndRead, SizeKeepsTheReadPosition) {
    Snd s(counting16(1, 50000));
    auto first = s.read(33000);
    ASSERT_EQ(first.size(), 33000u);
    EXPECT_EQ(sndgetsize(s.fd()), 50000);
    EXPECT_EQ(sndgetpos(s.fd()), 33000);
    EXPECT_EQ(s.read(1), std::vector<float>{f16(33000)});
}

TEST(SndRead, EmptyDataChunk) {
    Snd s(wave(fmtbody(1, 2, 44100, 16), Bytes()));
    EXPECT_EQ(sndgetsize(s.fd()), 0);
    EXPECT_EQ(s.read(100).size(), 0u);
    EXPECT_EQ(sndgetpos(s.fd()), 0);
}

TEST(SndRead, ThreeByteSamplesAcrossBlockBoundaries) {
    // 25000 24-bit samples span three 32766-byte blocks; sample i holds i in its top bytes.
    const int n = 25000;
    Bytes samples;
    for (int i = 0; i < n; ++i)
        samples.u8(static_cast<std::uint8_t>(i)).u8(static_cast<std::uint8_t>(i >> 8)).u8(0);
    Snd s(wave(fmtbody(1, 1, 44100, 24), samples));
    // 32766 is 3 * 10922, so a block holds whole samples and none is split between two blocks.
    EXPECT_EQ(s.rec()->bufsize, 32766);
    std::vector<float> all;
    // 4097 does not divide the 10922 samples of a block, so requests straddle the edges: the third
    // one runs from sample 8194 to 12290.
    for (std::vector<float> part; !(part = s.read(4097)).empty();)
        all.insert(all.end(), part.begin(), part.end());
    ASSERT_EQ(all.size(), std::size_t(n));
    // Sample 258 is stored as 02 01 00 and expected as 258 * 256 = 66048 over 2147483647.
    for (int i = 0; i < n; ++i) ASSERT_EQ(all[i], static_cast<float>((i << 8) / 2147483647.0)) << i;
    EXPECT_EQ(sndsetpos(s.fd(), 10922, 0), 10922); // the first sample of the second block
    EXPECT_EQ(s.read(1), std::vector<float>{static_cast<float>((10922 << 8) / 2147483647.0)});
}

TEST(SndRead, DataLongerThanTheFileDeliversThePresentFrames) {
    Bytes file = riff({chunk("fmt ", fmtbody(1, 2, 44100, 16))});
    Bytes present;
    for (int i = 0; i < 3001; ++i)
        present.le16(static_cast<std::uint16_t>(i)); // 1500 frames + half
    // Added after riff() has written its size, so the RIFF size does not count this chunk, and the
    // data size claims far more than the 6002 bytes that follow.
    file.tag("data").le32(0x7FFFFFF0).add(present);
    Snd s(file);
    ASSERT_GE(s.fd(), 4000) << err();
    // The odd last sample is half a frame and is not counted, so 3001 samples present give a size
    // of 3000.
    EXPECT_EQ(sndgetsize(s.fd()), 3000);
    std::vector<float> all;
    for (std::vector<float> part; !(part = s.read(1024)).empty();)
        all.insert(all.end(), part.begin(), part.end());
    ASSERT_EQ(all.size(), 3000u);
    EXPECT_EQ(all.back(), f16(2999));
    EXPECT_EQ(s.read(1024).size(), 0u);
}

TEST(SndRead, UnreadableTypesAndBadDescriptors) {
    // 18 valid bits in 24 gives sample type 7: no size, nothing to read.
    Snd s(wave(fmtbody(1, 1, 44100, 18, 3), fx::pattern(30)));
    ASSERT_GE(s.fd(), 4000) << err();
    EXPECT_EQ(s.rec()->sampletype, 7);
    float buf[4];
    // Cleared first, so that the 116 below is known to come from this read.
    sferrcode = 0;
    // An unreadable type gives a count of 0, whereas the single-sample read and the position and
    // size calls give -1.
    EXPECT_EQ(sndreadfloats(buf, 4, s.fd(), 0), 0);
    EXPECT_EQ(sferrcode, 116);
    EXPECT_EQ(err(), "attempted to read unknown sample format");
    EXPECT_EQ(sndreadsample(buf, s.fd(), 0), -1);
    for (int r : {sndsetpos(s.fd(), 0, 0), sndgetpos(s.fd()), sndgetsize(s.fd())}) EXPECT_EQ(r, -1);
    // The code is the same 116 as for the read; only the message tells that the sample size was
    // missing.
    EXPECT_EQ(sferrcode, 116);
    EXPECT_EQ(err(), "no sample size for this sample format");

    // One number just below the 4000 that the tests take as the lowest descriptor, and one above
    // it that is not open.
    for (int bad : {3999, 4999}) {
        EXPECT_EQ(sndreadfloats(buf, 4, bad, 0), -1);
        EXPECT_EQ(sndsetpos(bad, 0, 0), -1);
        EXPECT_EQ(sndgetpos(bad), -1);
        EXPECT_EQ(sndgetsize(bad), -1);
    }
}

namespace {
// Files whose samples arrive as stored (floats, or raw integers when asked), which whole-block
// requests read straight into the caller's memory; sample i holds i.
struct AsStored {
    const char* what;
    Bytes file;
    // Passed on to read(); when 1, the floats that come back hold the bits of integers.
    int rawints;
};

// n must be a multiple of 4, because the files have one, two and four channels and a partial last
// frame would not be delivered.
std::vector<AsStored> asstored(int n) {
    Bytes le, be, ints;
    for (int i = 0; i < n; ++i) {
        le.f32le(static_cast<float>(i));
        // The float's bits go through an integer so that they can be written in big-endian order
        // for the AIFC file.
        std::uint32_t bits;
        float v = static_cast<float>(i);
        std::memcpy(&bits, &v, 4);
        be.be32(bits);
        ints.le32(static_cast<std::uint32_t>(i));
    }
    return {
        {"float WAVE", wave(fmtbody(3, 1, 44100, 32), le), 0},
        {"float AIFC",
         fx::form("AIFC", {fx::fver(), fx::chunkbe("COMM", fx::commc(2, n / 2, 32, 44100, "fl32")),
                           fx::ssnd(be)}),
         0},
        {"raw 32-bit integers", wave(fmtbody(1, 4, 44100, 32), ints), 1}};
}

// For raw integers, the float whose bits are those of i: i = 1 gives the smallest denormal, not
// 1.0f.
float asfloat(const AsStored& c, int i) {
    if (!c.rawints) return static_cast<float>(i);
    float f;
    std::memcpy(&f, &i, 4);
    return f;
}

// File services that work normally up to byte offset from, then fail with EIO. A read that starts
// before that offset is cut to end there, and the next one gets the error.
struct FailFrom : platform::FileServices {
    std::int64_t from;
    long read(int h, void* b, std::size_t n) override {
        // A seek by 0 from the current place reports the offset without moving it.
        const std::int64_t at = seek(h, 0, SEEK_CUR);
        if (at >= from) {
            errno = EIO;
            return -1;
        }
        // A read that reaches the bad place stops short of it, as a disk's does.
        if (at + std::int64_t(n) > from) n = std::size_t(from - at);
        return platform::FileServices::read(h, b, n);
    }
};
} // namespace

// Whole blocks go straight to the caller, parts through the buffer: every request size, around a
// block and across several, from aligned and unaligned starts, must give the same samples,
// positions and end as one sample at a time would.
TEST(SndRead, WholeBlockRequestsMatchTheBufferedPath) {
    // 25576 samples: three whole blocks and a tail of 1000.
    const int n = 3 * 8192 + 1000;
    for (const auto& c : asstored(n)) {
        for (int start : {0, 3, 8192, 8200}) {
            for (int count : {1000, 8191, 8192, 8193, 16384, 20000, 40000}) {
                Snd s(c.file);
                ASSERT_GE(s.fd(), 4000) << c.what << ": " << err();
                if (start) {
                    ASSERT_EQ(sndsetpos(s.fd(), start, 0), start);
                }
                // Runs until two reads have come back empty, to show that the end is stable. From
                // start 8200 with count 16384 the reads give 16384, 992, 0 and 0, and the position
                // stays at 25576.
                for (int p = start, ends = 0; ends < 2;) {
                    auto got = s.read(count, c.rawints);
                    const int expect = std::min(count, n - p);
                    ASSERT_EQ(int(got.size()), expect)
                        << c.what << " start " << start << " count " << count << " at " << p;
                    for (int i = 0; i < expect; ++i) {
                        const float want = asfloat(c, p + i);
                        // Compared as bits, since small raw integers seen as floats are denormals,
                        // which float comparison may treat as zero.
                        ASSERT_EQ(std::memcmp(&got[i], &want, 4), 0)
                            << c.what << " sample " << p + i;
                    }
                    p += expect;
                    ASSERT_EQ(sndgetpos(s.fd()), p)
                        << c.what << " start " << start << " count " << count;
                    ends += expect == 0;
                }
            }
        }
    }
}

// A read error part of the way ends both paths at the same sample, with the same position.
TEST(SndRead, AReadErrorEndsBothPathsAlike) {
    const int n = 4 * 8192;
    for (const auto& c : asstored(n)) {
        std::vector<float> results[2];
        int positions[2];
        // Path 0 asks for less than a block and goes through the buffer; path 1 asks for two
        // blocks at a time, which can go straight to the caller.
        for (int path = 0; path < 2; ++path) {
            Snd s(c.file);
            ASSERT_GE(s.fd(), 4000) << c.what;
            FailFrom io;
            io.from = s.rec()->bufsize * 2; // the file offset of the third block's samples
            // Installed after the open, so the header is read normally and only sample reads can
            // fail.
            platform::setfiles(&io);
            ::testing::internal::CaptureStderr();
            const int ask = path == 0 ? 1000 : 16384;
            int failures = 0;
            for (bool more = true; more;) {
                const std::vector<float> got = s.read(ask, c.rawints);
                results[path].insert(results[path].end(), got.begin(), got.end());
                // The call that met the error says so; the count alone looks like the end.
                failures += sndreadfailed(s.fd());
                // A short count ends the loop, whether the cause is the error or the end.
                more = got.size() == std::size_t(ask);
                // Asking again gives the same answer, so the query does not clear the failure.
                EXPECT_EQ(sndreadfailed(s.fd()), failures == 1 && !more) << c.what;
            }
            ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(failures, 1) << c.what;
            positions[path] = sndgetpos(s.fd());
            // Restored before the scope ends: io is destroyed before s, whose destructor still has
            // a file to close.
            platform::setfiles(nullptr);
        }
        // Some samples must arrive and some must be missing, or two equally empty or complete
        // results would pass the comparison without testing the error.
        EXPECT_GT(results[0].size(), 0u) << c.what;
        EXPECT_LT(results[0].size(), std::size_t(n)) << c.what;
        EXPECT_EQ(results[0].size(), results[1].size()) << c.what;
        EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(), results[0].size() * 4))
            << c.what;
        EXPECT_EQ(positions[0], positions[1]) << c.what;
    }
    // The end of the data is no failure; a bad descriptor is.
    Snd s(asstored(n)[0].file);
    while (!s.read(16384, 0).empty()) EXPECT_EQ(sndreadfailed(s.fd()), 0);
    EXPECT_EQ(sndreadfailed(s.fd()), 0);
    EXPECT_EQ(sndreadfailed(4999), -1);
}
