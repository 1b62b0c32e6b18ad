// Sample transfer through SFSYS: the presented stream, positions, and the write rules.
#include "sfhelp.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>

using fx::Bytes;
using fx::chunk;
using fx::err;
using fx::fmtbody;
using fx::Opened;
using fx::riff;

namespace {

// The RIFF header, a 16-byte format body and the two chunk headers add up to 12 + 8 + 16 + 8 = 44
// bytes. Tests below count on the samples starting at offset 44.
Bytes wave(std::uint16_t channels, std::uint16_t bits, const Bytes& samples,
           std::uint16_t tag = 1) {
    return riff({chunk("fmt ", fmtbody(tag, channels, 44100, bits)), chunk("data", samples)});
}

// A negative count is clamped for the allocation only and reaches sfreadsamples unchanged. The
// buffer has 16 bytes more than requested, and the result is cut to the bytes reported as read. A
// failed read gives an empty vector, just as a read at the end does.
std::vector<std::uint8_t> readbytes(int fd, int count) {
    std::vector<std::uint8_t> out(std::max(count, 0) + 16, 0xEE);
    int n = sfreadsamples(fd, out.data(), count);
    out.resize(n < 0 ? 0 : n);
    return out;
}

// Takes ints so that the tables can mix literals and computed bytes without a cast on each.
std::vector<std::uint8_t> v(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

} // namespace

TEST(SamplesPresented, ByteOrderAndWideningForBothKinds) {
    // 8-bit samples are presented as 16-bit with a zero low byte. WAVE stores them unsigned, so
    // 128 is subtracted first: 0xFF becomes 0x7F in the high byte. The AIFF kinds store them
    // signed, so 0x80 goes through unchanged. Wider AIFF samples have their bytes reversed, while
    // WAVE ones stay as stored.
    struct Case {
        const char* what;
        std::uint16_t bits, blockalign;
        std::int32_t kind; // the record's kind, as the AIFF reader would set it
        std::vector<std::uint8_t> stored, presented;
    } cases[] = {
        {"WAVE 8-bit", 8, 1, 1, v({0x00, 0x80, 0xFF}), v({0x00, 0x80, 0x00, 0x00, 0x00, 0x7F})},
        {"AIFF 8-bit", 8, 1, 2, v({0x80, 0x00, 0x7F}), v({0x00, 0x80, 0x00, 0x00, 0x00, 0x7F})},
        {"AIFC 8-bit", 8, 1, 3, v({0xFF}), v({0x00, 0xFF})},
        {"WAVE 16-bit", 16, 2, 1, v({0x12, 0x34}), v({0x12, 0x34})},
        {"AIFF 16-bit", 16, 2, 2, v({0x12, 0x34, 0xAB, 0xCD}), v({0x34, 0x12, 0xCD, 0xAB})},
        {"AIFF 24-bit", 24, 3, 2, v({0x12, 0x34, 0x56, 1, 2, 3}), v({0x56, 0x34, 0x12, 3, 2, 1})},
        {"WAVE 24-bit", 24, 3, 4, v({0x12, 0x34, 0x56}), v({0x12, 0x34, 0x56})},
        {"AIFC 32-bit", 32, 4, 3, v({1, 2, 3, 4, 5, 6, 7, 8}), v({4, 3, 2, 1, 8, 7, 6, 5})},
        {"WAVE 32-bit", 32, 4, 1, v({1, 2, 3, 4}), v({1, 2, 3, 4})},
    };
    for (auto& c : cases) {
        Bytes samples;
        samples.raw(c.stored.data(), c.stored.size());
        Opened f(wave(1, c.bits, samples));
        ASSERT_TRUE(f.ok()) << c.what << ": " << err();
        // Every file is opened as a WAVE and only then given its kind, so the kind alone decides
        // how the same stored bytes are presented.
        f->kind = c.kind;
        EXPECT_EQ(readbytes(f.fd(), 1000), c.presented) << c.what;
        // Positions count presented bytes, not stored ones: three 8-bit samples move the position
        // by 6.
        EXPECT_EQ(f->position, std::int32_t(c.presented.size())) << c.what;
        EXPECT_EQ(readbytes(f.fd(), 1000), v({})) << c.what;
    }
}

// The AIFF exchanges go through wide loads: every length, around their groups, gives what one
// sample at a time gives, and a part-sample tail stays as it was.
TEST(SamplesPresented, AiffExchangesOfEveryLength) {
    for (int size : {16, 24, 32}) {
        const int n = size / 8;
        for (int count = 0; count <= 200; ++count) {
            // The one byte past count acts as a guard: a load or store that writes too far changes
            // it, and the comparison covers it. It also keeps the vector non-empty when count is
            // 0.
            std::vector<std::uint8_t> bytes(std::size_t(count) + 1), want;
            // Stepping by 7 gives all of the up to 201 bytes different values, so any misplaced
            // byte shows.
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + 1);
            want = bytes;
            // The model reverses whole samples only. For 24 bits and 200 bytes the last group
            // starts at 195, and bytes 198 and 199 stay as they were.
            for (int i = 0; i + n <= count; i += n)
                std::reverse(want.begin() + i, want.begin() + i + n);
            EXPECT_EQ(sfpresent(sfkindaiff, size, bytes.data(), count), count);
            EXPECT_EQ(bytes, want) << size << "-bit, " << count << " bytes";
        }
    }
}

TEST(SamplesPresented, EightBitOddCountReadsWholeSamples) {
    Opened f(wave(1, 8, fx::pattern(20)));
    ASSERT_TRUE(f.ok());
    // Seven presented bytes would end in the middle of a sample, so the request drops to 6, which
    // is three stored bytes.
    EXPECT_EQ(readbytes(f.fd(), 7).size(), 6u);
    EXPECT_EQ(f->position, 6);
    std::uint8_t probe;
    // Reads one raw byte at the file pointer, past the widening, to see where the previous read
    // really stopped.
    ASSERT_EQ(sfreadbytes(sfgetfile(f.fd()), &probe, 1), 0);
    EXPECT_EQ(probe, fx::pattern(4).v[3]); // three file bytes were read
}

TEST(SamplesPresented, ReadsStopAtTheEndOfTheData) {
    Opened f(wave(2, 16, fx::pattern(100)));
    EXPECT_EQ(readbytes(f.fd(), 60).size(), 60u);
    // Only 40 of the 100 bytes are left, so the read is shortened rather than refused.
    EXPECT_EQ(readbytes(f.fd(), 60).size(), 40u);
    EXPECT_EQ(readbytes(f.fd(), 60).size(), 0u);
    EXPECT_EQ(readbytes(f.fd(), -5).size(), 0u);
    EXPECT_EQ(sfgetsize(f.fd()), 100);
    EXPECT_EQ(sfgetsize(2000), -1);
    EXPECT_EQ(sferrcode, 101);
}

TEST(SamplesSeek, TargetsAreClampedAndBlocksRoundDown) {
    Opened f(wave(2, 16, fx::pattern(1000)));
    int d = f.fd();
    // The steps build on each other, as whence 1 counts from where the step before ended: 5 + 10
    // gives 15. Adding 2147483647 to 999 would overflow 32 bits and must still clamp to 1000.
    // Block seeks round down to a multiple of 512 after clamping, so the end lands on 512, and one
    // byte back from there, 511, lands on 0.
    struct Step {
        bool blocks;
        int offset, whence, expect;
    } steps[] = {
        {false, -100, 0, 0},
        {false, 0, 2, 1000},
        {false, 5, 0, 5},
        {false, 10, 1, 15},
        {false, 5000, 0, 1000},
        {false, -1, 2, 999},
        {false, 2147483647, 1, 1000},
        {true, 0, 2, 512},
        {true, 700, 0, 512},
        {true, -1, 1, 0},
        {true, 1000, 0, 512},
    };
    for (auto& s : steps) {
        int r = s.blocks ? sfseekblocks(d, s.offset, s.whence) : sfseek(d, s.offset, s.whence);
        EXPECT_EQ(r, s.expect) << s.offset << "/" << s.whence;
        EXPECT_EQ(f->position, s.expect);
        // the file pointer follows the position
        EXPECT_EQ(platform::files().seek(f->handle, 0, SEEK_CUR), 44 + s.expect);
    }
    // A position away from both ends, so that a refused seek which moved it anyway would show.
    ASSERT_EQ(sfseek(d, 300, 0), 300);
    sferrcode = 0;
    EXPECT_EQ(sfseek(d, 10, 3), -1);
    EXPECT_EQ(sferrcode, 116);
    EXPECT_EQ(err(), "illegal whence value in sfseek");
    EXPECT_EQ(sfseekblocks(d, 10, -1), -1);
    EXPECT_EQ(f->position, 300);
    EXPECT_EQ(sfseek(1999, 0, 0), -1);
    EXPECT_EQ(sferrcode, 101);
}

TEST(SamplesSeek, EightBitPositionsAreHalvedInTheFile) {
    Opened f(wave(1, 8, fx::pattern(200)));
    EXPECT_EQ(sfseek(f.fd(), 100, 0), 100);
    // 100 presented bytes are 50 stored ones, so the file pointer stands 50 bytes into the data.
    EXPECT_EQ(platform::files().seek(f->handle, 0, SEEK_CUR), 44 + 50);
    auto got = readbytes(f.fd(), 2);
    // Stored byte 50 less 128 becomes the high byte, and the low byte is zero.
    EXPECT_EQ(got, v({0x00, (fx::pattern(51).v[50] - 128) & 0xFF}));
}

TEST(SamplesWrite, WritesReplaceBytesWithinTheDataOnly) {
    Opened f(wave(2, 16, fx::pattern(1000)), "t.wav", 1);
    ASSERT_TRUE(f.ok()) << err();
    int d = f.fd();
    std::vector<std::uint8_t> ones(2048, 0x11);
    // Block writes round the count down to a multiple of 512, so 1000 becomes 512.
    EXPECT_EQ(sfwriteblocks(d, ones.data(), 1000), 512);
    EXPECT_EQ(f->position, 512);
    EXPECT_EQ(sfwriteblocks(d, ones.data(), 1024), 488); // clipped at the end, not rounded again
    EXPECT_EQ(sfwriteblocks(d, ones.data(), 100), 0);
    EXPECT_EQ(sfwritesamples(d, ones.data(), 100), 0); // at the end: the data cannot grow
    ASSERT_EQ(sfseek(d, 0, 0), 0);
    // Back at the start there is plenty of room, so the 0 here comes from rounding: 300 is less
    // than one block.
    EXPECT_EQ(sfwriteblocks(d, ones.data(), 300), 0);
    EXPECT_EQ(sfwritesamples(d, ones.data(), -3), 0);
    EXPECT_EQ(sfgetsize(d), 1000);
    // Replacing samples does not set datachanged, which restating a format property does.
    EXPECT_EQ(f->datachanged, 0);
    ASSERT_EQ(f.close(), 0);

    auto bytes = fx::readall(f.path());
    ASSERT_EQ(bytes.size(), 44u + 1000u);
    // The two block writes covered 512 + 488 = 1000 bytes, which is all of the data.
    for (std::size_t i = 44; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0x11) << i;
}

TEST(SamplesWrite, AiffKindsStoreTheirByteOrderAndLeaveTheCallersBuffer) {
    struct Case {
        std::uint16_t bits;
        bool blocks;
        int result;
        std::vector<std::uint8_t> stored;
    } cases[] = {
        {16, false, 6, v({2, 1, 4, 3, 6, 5})},
        {24, false, 6, v({3, 2, 1, 6, 5, 4})},
        {32, false, 6, v({4, 3, 2, 1, 5, 6})}, // one whole group; the tail goes as it is
        {24, true, -1, v({0, 0, 0, 0, 0, 0})},
    };
    for (auto& c : cases) {
        // 1536 is a multiple of both 512 and 3, so the 24-bit block write is refused for its
        // format and not for its length.
        int unit = c.blocks ? 1536 : 6;
        Opened f(wave(1, c.bits, Bytes().zeros(unit)), "t.aif", 1);
        ASSERT_TRUE(f.ok()) << err();
        f->kind = 2;
        std::vector<std::uint8_t> data(unit);
        for (int i = 0; i < unit; ++i) data[i] = static_cast<std::uint8_t>(i % 6 + 1);
        // The bytes have to be exchanged on the way to the file, so this copy shows whether the
        // caller's own buffer was altered.
        auto copy = data;
        int r = c.blocks ? sfwriteblocks(f.fd(), data.data(), unit)
                         : sfwritesamples(f.fd(), data.data(), unit);
        if (c.result < 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(sferrcode, 116);
            EXPECT_EQ(err(), "cannot write unsupported sample format");
        } else {
            EXPECT_EQ(r, c.result);
        }
        EXPECT_EQ(data, copy); // never changed
        ASSERT_EQ(f.close(), 0);
        auto bytes = fx::readall(f.path());
        // The first six data bytes are enough because the input repeats 1 to 6. In the refused
        // case they must still be zero.
        std::vector<std::uint8_t> head(bytes.begin() + 44, bytes.begin() + 50);
        EXPECT_EQ(head, c.stored) << c.bits;
    }
}

TEST(SamplesWrite, RefusedWrites) {
    std::uint8_t buf[512] = {};
    struct Case {
        const char* what;
        Bytes file;
        int mode;
        int code;
        const char* text;
    } cases[] = {
        {"read-only", wave(2, 16, fx::pattern(512)), 0, 137, "Can't write to read only file"},
        {"8-bit", wave(1, 8, fx::pattern(512)), 1, 137, "Can't write to 8bits/sample files"},
    };
    for (auto& c : cases) {
        Opened f(c.file, "t.wav", c.mode);
        auto before = fx::readall(f.path());
        // Both write calls must refuse with the same code and text, and neither may move the
        // position.
        for (bool blocks : {false, true}) {
            sferrcode = 0;
            EXPECT_EQ(blocks ? sfwriteblocks(f.fd(), buf, 512) : sfwritesamples(f.fd(), buf, 512),
                      -1);
            EXPECT_EQ(sferrcode, c.code) << c.what;
            EXPECT_EQ(err(), c.text) << c.what;
            EXPECT_EQ(f->position, 0);
        }
        f.close();
        EXPECT_EQ(fx::readall(f.path()), before) << c.what;
    }
    EXPECT_EQ(sfwritesamples(1000 + 999, buf, 2), -1);
    EXPECT_EQ(sferrcode, 101);
}

namespace {
// Passes calls on to the real services unless a flag is set. The short transfers really move half
// the bytes, so the file pointer advances part of the way, whereas failread and failseek return
// before touching the file.
struct FaultyIo : platform::FileServices {
    bool failread = false, shortread = false, shortwrite = false, failseek = false;
    long read(int h, void* b, std::size_t n) override {
        if (failread) {
            errno = EIO;
            return -1;
        }
        if (shortread) return platform::FileServices::read(h, b, n / 2);
        return platform::FileServices::read(h, b, n);
    }
    long write(int h, const void* b, std::size_t n) override {
        if (shortwrite) return platform::FileServices::write(h, b, n / 2);
        return platform::FileServices::write(h, b, n);
    }
    std::int64_t seek(int h, std::int64_t d, int w) override {
        if (failseek) return -1;
        return platform::FileServices::seek(h, d, w);
    }
};
} // namespace

TEST(SamplesFaults, FailedTransfersKeepThePosition) {
    Opened f(wave(2, 16, fx::pattern(1024)), "t.wav", 1);
    FaultyIo io;
    platform::setfiles(&io);
    std::uint8_t buf[64] = {};

    io.failread = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sfreadsamples(f.fd(), buf, 64), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sferrcode, 102);
    EXPECT_EQ(err(), "Read error");
    EXPECT_EQ(f->position, 0);
    // Each flag is cleared before the next is set, so every failure has a single cause.
    io.failread = false;

    // 32 of the 64 bytes do reach the file, but a partial write counts as an error and the
    // position stays at 0.
    io.shortwrite = true;
    EXPECT_EQ(sfwritesamples(f.fd(), buf, 64), -1);
    EXPECT_EQ(sferrcode, 103);
    EXPECT_EQ(err(), "Write error");
    EXPECT_EQ(f->position, 0);
    io.shortwrite = false;

    io.failseek = true;
    EXPECT_EQ(sfseek(f.fd(), 100, 0), -1);
    EXPECT_EQ(sferrcode, 102);
    EXPECT_EQ(err(), "Seek error");
    EXPECT_EQ(f->position, 100); // the position already holds the target
    // io is declared after f and so is destroyed first. The real services must be back before
    // that, or later file calls would go through a dead object.
    platform::setfiles(nullptr);
}

// A failure may have moved the file pointer part of the way; the retry must still land exactly at
// the bytes the position names, and the close must leave the header as it was.
TEST(SamplesFaults, RetriesAfterAFailureLandWhereThePositionSays) {
    const Bytes file = wave(1, 16, fx::pattern(400));
    std::vector<std::uint8_t> mark(64, 0x5A);
    for (int which = 0; which < 3; ++which) {
        Opened f(file, "t.wav", 1);
        // The data offset is copied while the file is open because the expected bytes are built
        // after the close.
        const std::size_t data = std::size_t(f->dataoffset);
        ASSERT_EQ(sfseek(f.fd(), 100, 0), 100);
        FaultyIo io;
        platform::setfiles(&io);
        std::uint8_t buf[64];
        ::testing::internal::CaptureStderr();
        if (which == 0) io.failread = true;
        // The short read takes 32 of the 64 bytes, leaving the file pointer 132 bytes into the
        // data while the position stays at 100.
        if (which == 1) io.shortread = true;
        if (which == 2) io.shortwrite = true;
        EXPECT_EQ(which == 2 ? sfwritesamples(f.fd(), mark.data(), 64)
                             : sfreadsamples(f.fd(), buf, 64),
                  -1);
        ::testing::internal::GetCapturedStderr();
        // The real services return before the retry, which then has to put the file pointer right
        // by itself.
        platform::setfiles(nullptr);
        EXPECT_EQ(f->position, 100);
        // The retry is a write even after a failed read, so a stale file pointer would leave its
        // mark in the file. It should cover data bytes 100 to 163.
        ASSERT_EQ(sfwritesamples(f.fd(), mark.data(), 64), 64);
        EXPECT_EQ(f->position, 164);
        ASSERT_EQ(f.close(), 0);
        // The expected file is the original with the 64 marks at data offset 100. After the short
        // write, its 32 bytes lie under the same marks and leave no difference.
        auto want = file.v;
        std::copy(mark.begin(), mark.end(), want.begin() + std::ptrdiff_t(data) + 100);
        EXPECT_EQ(fx::readall(f.path()), want) << "after failure " << which;
    }
}
