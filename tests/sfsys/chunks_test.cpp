// Chunks that opening passes over, read by their tag: before the data and after it, in RIFF and
// BW64 (whose data size is in ds64), past a chunk of odd size; a chunk that is not there, a
// bad tag and an AIFF file refused; the read position of the samples kept.
#include "sfhelp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fx;

TEST(Chunks, ReadByTagBeforeAndAfterTheData) {
    Bytes samples;
    for (int i = 0; i < 100; ++i) samples.le16(std::uint16_t(i));
    const Bytes odd = chunk("oddx", Bytes().text("abc")); // three bytes and a pad
    const Bytes chna = chunk("chna", Bytes().text("the tracks"));
    const Bytes axml = chunk("axml", Bytes().text("<audioFormatExtended/>"));
    const Bytes riffile = riff({fmt16(), odd, chna, chunk("data", samples), axml});
    Bytes body;
    body.tag("WAVE").tag("ds64").le32(28).le64(0).le64(samples.size()).le64(50).le32(0);
    body.add(fmt16()).add(odd).add(chna).tag("data").le32(0xFFFFFFFFu).add(samples).add(axml);
    Bytes bw64;
    bw64.tag("BW64").le32(0xFFFFFFFFu).add(body);
    for (const Bytes& file : {riffile, bw64}) {
        Opened f(file);
        ASSERT_TRUE(f.ok()) << err();
        char buffer[64] = {};
        EXPECT_EQ(sfreadchunk(f.fd(), "chna", buffer, sizeof buffer), 10);
        EXPECT_EQ(std::string(buffer, 10), "the tracks");
        EXPECT_EQ(sfreadchunk(f.fd(), "axml", nullptr, 0), 22); // its size alone
        EXPECT_EQ(sfreadchunk(f.fd(), "axml", buffer, 5), 22);  // the first bytes
        EXPECT_EQ(std::string(buffer, 5), "<audi");
        EXPECT_EQ(sfreadchunk(f.fd(), "bext", buffer, sizeof buffer), -1);
        EXPECT_STREQ(sferrstr(), "no such chunk in the file");
        EXPECT_EQ(sfreadchunk(f.fd(), "long tag", buffer, sizeof buffer), -1);
        // The samples read on from where they were.
        std::int16_t first[2] = {};
        EXPECT_EQ(sfreadsamples(f.fd(), first, 4), 4);
        EXPECT_EQ(first[1], 1);
    }
}

// Chunks of the caller's go before the data of a new file while it has none, in RIFF and BW64,
// and read back with the samples after them intact; after the first samples, or under one of the
// library's own tags, they are refused.
TEST(Chunks, AddedBeforeTheDataOfANewFile) {
    for (int bw64 : {0, 1}) {
        SCOPED_TRACE(bw64 ? "BW64" : "RIFF");
        fx::TempDir dir;
        const std::string path = dir.file("new.wav");
        const SfNewFile what{sfnewambix, 4, 48000, sftype16, 0, bw64};
        const int fd = sfcreatefile(path.c_str(), &what);
        ASSERT_GE(fd, 0) << err();
        EXPECT_EQ(sfaddchunk(fd, "chna", "tracks", 6), 0) << err();
        EXPECT_EQ(sfaddchunk(fd, "axml", "<odd/>x", 7), 0) << err(); // odd: padded
        EXPECT_EQ(sfaddchunk(fd, "data", "x", 1), -1);
        std::int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_EQ(sfappendsamples(fd, samples, 16), 16) << err();
        EXPECT_EQ(sfaddchunk(fd, "late", "x", 1), -1);
        ASSERT_EQ(sfclosefile(fd), 0) << err();

        const auto bytes = readall(path);
        Opened f(Bytes().raw(bytes.data(), bytes.size()));
        ASSERT_TRUE(f.ok()) << err();
        char buffer[16] = {};
        EXPECT_EQ(sfreadchunk(f.fd(), "chna", buffer, sizeof buffer), 6);
        EXPECT_EQ(std::string(buffer, 6), "tracks");
        EXPECT_EQ(sfreadchunk(f.fd(), "axml", buffer, sizeof buffer), 7);
        EXPECT_EQ(std::string(buffer, 7), "<odd/>x");
        std::int16_t back[8] = {};
        EXPECT_EQ(sfreadsamples(f.fd(), back, 16), 16);
        EXPECT_EQ(std::vector<std::int16_t>(back, back + 8),
                  std::vector<std::int16_t>(samples, samples + 8));
    }
}
