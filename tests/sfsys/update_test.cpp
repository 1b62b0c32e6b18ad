// The header update at close and sfresize: round trips, the worked examples, refusals, and a
// failure injected at every step of both updates.
#include "sfhelp.h"

#include "platform/files.h"
#include "sfsys/bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

using fx::Bytes;
using fx::chunk;
using fx::chunkbe;
using fx::err;
using fx::fmtbody;
using fx::form;
using fx::Opened;
using fx::riff;

namespace {

// Needs four bytes from at onward and does not check for them. The top byte is widened to unsigned
// first, because a byte promotes to int and a shift by 24 could reach the sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (std::uint32_t(v[at + 3]) << 24);
}
std::uint32_t be32(const std::vector<std::uint8_t>& v, std::size_t at) {
    return (std::uint32_t(v[at]) << 24) | (v[at + 1] << 16) | (v[at + 2] << 8) | v[at + 3];
}

// Bytes a and b differ only inside the given [from, to) ranges.
::testing::AssertionResult sameexcept(const std::vector<std::uint8_t>& a,
                                      const std::vector<std::uint8_t>& b,
                                      std::vector<std::pair<std::size_t, std::size_t>> owned) {
    // The loop below indexes both vectors with one counter, so unequal sizes have to end the
    // comparison first.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        bool mine = false;
        // A range whose from is not below its to covers nothing. Callers use that to pass a range
        // for a chunk the file does not have.
        for (auto [from, to] : owned) mine = mine || (i >= from && i < to);
        if (!mine && a[i] != b[i])
            return ::testing::AssertionFailure() << "byte " << i << " changed";
    }
    return ::testing::AssertionSuccess();
}

// count is in samples while sfreadsamples works in bytes. The result shrinks to what was read, so
// asking for 400 samples of a 600-byte file returns 300, and a failed read returns an empty
// vector.
std::vector<std::int16_t> read16(int fd, int count) {
    std::vector<std::int16_t> out(count);
    int n = sfreadsamples(fd, out.data(), count * 2);
    out.resize(n < 0 ? 0 : n / 2);
    return out;
}

// Sample i holds i + 1, so a value read back tells which position it came from.
Bytes counting16(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.le16(static_cast<std::uint16_t>(i + 1));
    return b;
}

} // namespace

TEST(HeaderUpdate, WaveRoundTrip16BitWithPeakAndProperties) {
    Bytes file = riff({
        fx::fmt16(),
        chunk("PEAK", fx::peakbody(1, 1, {{0.5f, 3}, {0.25f, 4}})),
        fx::sfiflist(fx::proparea("", 64)),
        chunk("data", counting16(400)),
        chunk("LIST", Bytes().tag("INFO").add(chunk("INAM", Bytes().text("gone")))),
    });
    Opened f(file, "t.wav", 1);
    ASSERT_TRUE(f.ok()) << err();
    // Copied now because the SfFile is gone after the close, while the raw bytes are checked at
    // these offsets later.
    const std::int32_t dataoffset = f->dataoffset, peakpos = f->peakpos;
    std::int16_t replaced[4] = {-1, -2, -3, -4};
    // Byte 8 is sample 4, so the four replacements take samples 4 to 7. Samples 3 and 8 keep their
    // old values.
    ASSERT_EQ(sfseek(f.fd(), 8, 0), 8);
    ASSERT_EQ(sfwritesamples(f.fd(), replaced, 8), 8);
    // The second argument is a change in bytes, not a new size: 800 - 200 = 600.
    ASSERT_EQ(sfresize(f.fd(), -200), 0); // 600 bytes left; the LIST after the data goes
    ASSERT_EQ(sfwriteprop(f.fd(), "take", "3", 1), 0);
    // Taken before the close, so a PEAK timestamp or DATE property at or after this second shows
    // that the close renewed it.
    std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(f.close(), 0);

    auto bytes = fx::readall(f.path());
    EXPECT_EQ(bytes.size(), std::size_t(dataoffset) + 600);
    // The RIFF size leaves out its own 8-byte chunk header.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, dataoffset - 4), 600u);
    // peakpos names the first peak record. The timestamp is the 4 bytes before it and the version
    // the 4 before that.
    EXPECT_GE(le32(bytes, peakpos - 4), before); // timestamp renewed
    EXPECT_EQ(le32(bytes, peakpos - 8), 1u);     // version left alone

    int fd = sfopenfile(f.path().c_str(), 0);
    ASSERT_GE(fd, 1000) << err();
    SfFile* g = sfgetfile(fd);
    EXPECT_EQ(g->datasize, 600);
    EXPECT_EQ(g->channels, 2);
    EXPECT_EQ(g->peaks[1].value, 0.25f);
    EXPECT_EQ(g->peaks[1].position, 4u);
    auto samples = read16(fd, 400);
    // 600 bytes make 300 samples, although 400 were asked for.
    ASSERT_EQ(samples.size(), 300u);
    EXPECT_EQ(samples[3], 4);
    EXPECT_EQ(samples[4], -1);
    EXPECT_EQ(samples[7], -4);
    EXPECT_EQ(samples[299], 300);
    char value[8];
    // Returns the stored length of 1, not the 8 bytes of room offered.
    EXPECT_EQ(sfreadprop(fd, "take", value, 8), 1);
    std::uint32_t date = 0;
    // The test never writes DATE itself; the close adds it along with the other properties.
    EXPECT_EQ(sfreadprop(fd, "DATE", &date, 4), 4);
    EXPECT_GE(date, before);
    sfclosefile(fd);
}

TEST(HeaderUpdate, FloatWaveFactCountAndExtensibleLeftAlone) {
    // The fact count starts as 7, which does not match the 125 frames of data, so a correct count
    // afterwards can only come from the update.
    Bytes floatwave = riff({chunk("fmt ", fmtbody(3, 2, 48000, 32)), chunk("fact", Bytes().le32(7)),
                            chunk("PEAK", fx::peakbody(1, 1, {{1.5f, 30}, {0.75f, 40}})),
                            chunk("data", Bytes().zeros(1000))});
    Opened f(floatwave, "t.wav", 1);
    ASSERT_TRUE(f.ok()) << err();
    float half[2] = {0.5f, -0.5f};
    ASSERT_EQ(sfwritesamples(f.fd(), half, 8), 8);
    ASSERT_EQ(sfresize(f.fd(), -200), 0);
    const std::int32_t factpos = f->factpos;
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(le32(fx::readall(f.path()), factpos), 100u); // 800 bytes of 2 x 4-byte samples
    int back = sfopenfile(f.path().c_str(), 0);
    ASSERT_GE(back, 1000) << err();
    EXPECT_EQ(sfgetsize(back), 800);
    // The peaks keep their stored values although samples were overwritten and data was cut; the
    // update renews the timestamp and does not measure the samples again.
    EXPECT_EQ(sfgetfile(back)->peaks[0].value, 1.5f);
    EXPECT_EQ(sfgetfile(back)->peaks[1].position, 40u);
    float first[2];
    EXPECT_EQ(sfreadsamples(back, first, 8), 8);
    EXPECT_EQ(first[1], -0.5f);
    sfclosefile(back);

    Bytes ext = riff({chunk("fmt ", fx::fmtextbody(4, 48000, 32, 32, 0, fx::guid_bfloat)),
                      chunk("fact", Bytes().le32(7)), chunk("data", Bytes().zeros(1600))});
    Opened g(ext, "t.amb", 1);
    ASSERT_TRUE(g.ok()) << err();
    // Cuts one frame of 4 channels x 4 bytes, 1600 to 1584. The fact count must stay at 7 here,
    // unlike in the plain float file above.
    ASSERT_EQ(sfresize(g.fd(), -16), 0);
    const std::int32_t extfact = g->factpos;
    ASSERT_EQ(g.close(), 0);
    auto bytes = fx::readall(g.path());
    EXPECT_EQ(le32(bytes, extfact), 7u);
    int fd = sfopenfile(g.path().c_str(), 0);
    ASSERT_GE(fd, 1000);
    EXPECT_EQ(sfgetfile(fd)->datasize, 1584);
    EXPECT_EQ(sfgetfile(fd)->chanformat, 6);
    sfclosefile(fd);
}

TEST(HeaderUpdate, AiffWorkedExample) {
    Bytes file =
        form("AIFF", {chunkbe("COMM", fx::commbody(1, 501, 16, 44100)), fx::ssnd(counting16(501))});
    Opened f(file, "t.aif", 1);
    ASSERT_TRUE(f.ok()) << err();
    // 12 bytes of FORM header, 8 + 18 of COMM, 8 of SSND header and 8 of SSND offset and block
    // size make 54. The 501 samples of 2 bytes make 1002.
    ASSERT_EQ(f->dataoffset, 54);
    ASSERT_EQ(f->datasize, 1002);
    ASSERT_EQ(sfresize(f.fd(), -2), 0);
    ASSERT_EQ(f.close(), 0);
    auto bytes = fx::readall(f.path());
    // 54 + 1000 bytes. The FORM size is 8 less, and the SSND size is the 1000 data bytes plus the
    // 8 bytes of offset and block size.
    EXPECT_EQ(bytes.size(), 1054u);
    EXPECT_EQ(be32(bytes, 4), 1046u);
    EXPECT_EQ(be32(bytes, 42), 1008u); // SSND size
    // The COMM body starts at byte 20 with the 2-byte channel count, so the frame count is at 22
    // and the 10-byte sample rate at 28.
    EXPECT_EQ(be32(bytes, 22), 500u);  // COMM frames
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 28, bytes.begin() + 38),
              (std::vector<std::uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    unsigned char ext[10];
    // 44100 and 48000 both lie between 2^15 and 2^16, so they share the exponent 16383 + 15 =
    // 0x400E. The mantissa then starts with the number itself, 0xAC44 or 0xBB80.
    putext80(ext, 48000);
    EXPECT_EQ(std::vector<std::uint8_t>(ext, ext + 10),
              (std::vector<std::uint8_t>{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
}

TEST(HeaderUpdate, AifcFloatKeepsItsChunksAfterTheData) {
    Bytes comt = Bytes().be16(1).be32(0).be16(0).be16(5).text("hello");
    Bytes samples;
    // 0x3F800000 is the float 1.0. Adding i gives each word its own bit pattern, so a word that
    // was moved or overwritten would show.
    for (int i = 0; i < 40; ++i) samples.be32(0x3F800000 + i);
    Bytes file = form(
        "AIFC",
        {fx::fver(), chunkbe("COMM", fx::commc(2, 20, 32, 96000, "fl32")),
         chunkbe("PEAK", Bytes().be32(1).be32(9).be32(0x3F000000).be32(1).be32(0x3E800000).be32(2)),
         fx::ssnd(samples), chunkbe("COMT", comt), chunkbe("odd!", Bytes().text("abc"))});
    Opened f(file, "t.aifc", 1);
    ASSERT_TRUE(f.ok()) << err();
    ASSERT_EQ(sfresize(f.fd(), -40), 0); // 15 frames left
    ASSERT_EQ(f.close(), 0);

    auto bytes = fx::readall(f.path());
    // The FORM size must cover the chunks written again after the shorter data, not just the
    // samples.
    EXPECT_EQ(be32(bytes, 4), bytes.size() - 8);
    int fd = sfopenfile(f.path().c_str(), 0);
    ASSERT_GE(fd, 1000) << err();
    SfFile* g = sfgetfile(fd);
    EXPECT_EQ(g->datasize, 120);
    EXPECT_EQ(g->formattag, 3);
    EXPECT_EQ(g->srate, 96000u);
    EXPECT_EQ(g->peaks[0].value, 0.5f);
    ASSERT_NE(g->chunklist, nullptr);
    EXPECT_EQ(g->chunklist->tag, sftag("COMT"));
    EXPECT_EQ(std::vector<std::uint8_t>(g->chunklist->body, g->chunklist->body + comt.size()),
              comt.v);
    // COMT moves up to the new end of the data: 120 bytes of samples, then its own 8-byte header,
    // then its body.
    EXPECT_EQ(g->chunklist->offset, g->dataoffset + 120 + 8);
    ASSERT_NE(g->chunklist->next, nullptr);
    // The chunk's size stays 3, the length of its text, and counts no pad byte.
    EXPECT_EQ(g->chunklist->next->size, 3u);
    std::vector<std::uint32_t> words(30);
    EXPECT_EQ(sfreadsamples(fd, words.data(), 120), 120);
    // The last of the 30 words left. It would be damaged if the moved chunks were written too
    // early in the file.
    EXPECT_EQ(words[29], 0x3F800000u + 29);
    sfclosefile(fd);
}

TEST(HeaderUpdate, EightBitFilesHalveTheirSize) {
    Opened w(riff({chunk("fmt ", fmtbody(1, 1, 8000, 8)), chunk("data", fx::pattern(1000))}),
             "t.wav", 1);
    // 8-bit data is presented as 16-bit samples, so datasize is twice the bytes in the file: 1000
    // stored bytes give 2000.
    ASSERT_EQ(w->datasize, 2000);
    const std::int32_t offset = w->dataoffset;
    ASSERT_EQ(sfresize(w.fd(), -1000), 0);
    // Read before the close: sfresize cuts the file at once, by 500 stored bytes for the 1000
    // asked. The size field in the header is checked only after the close.
    EXPECT_EQ(fx::readall(w.path()).size(), std::size_t(offset) + 500);
    ASSERT_EQ(w.close(), 0);
    auto bytes = fx::readall(w.path());
    EXPECT_EQ(le32(bytes, offset - 4), 500u);

    Opened a(
        form("AIFF", {chunkbe("COMM", fx::commbody(1, 301, 8, 22050)), fx::ssnd(fx::pattern(301))}),
        "t.aif", 1);
    // 301 stored bytes count as 602. Taking off 2 removes one stored sample.
    ASSERT_EQ(a->datasize, 602);
    ASSERT_EQ(sfresize(a.fd(), -2), 0); // 300 bytes: even, no pad
    ASSERT_EQ(a.close(), 0);
    bytes = fx::readall(a.path());
    EXPECT_EQ(bytes.size(), 54u + 300u);
    EXPECT_EQ(be32(bytes, 22), 300u);
    // The header counts stored bytes, 300 + 8, not the doubled size.
    EXPECT_EQ(be32(bytes, 42), 308u);
}

TEST(HeaderUpdate, UnchangedFilesAreNeverWritten) {
    Bytes aiff = form("AIFF", {chunkbe("COMM", fx::commbody(2, 10, 16, 44100)),
                               fx::ssnd(fx::pattern(40)), chunkbe("COMT", Bytes().zeros(9))});
    Bytes wave = riff({fx::fmt16(), chunk("PEAK", fx::peakbody(1, 1, {{0.5f, 3}, {0.25f, 4}})),
                       fx::sfiflist(fx::proparea("", 64)), chunk("data", fx::pattern(40))});
    for (auto* bytes : {&aiff, &wave}) {
        for (int mode : {0, 1}) {
            // Both files get the same .wav name, and the AIFF one still has to open, so the
            // content decides the type and not the extension.
            Opened f(*bytes, "t.snd.wav", mode);
            ASSERT_TRUE(f.ok()) << err();
            std::uint8_t buf[8];
            sfreadsamples(f.fd(), buf, 8);
            ASSERT_EQ(f.close(), 0);
            // Mode 1 could write, but reading alone does not mark the file as changed, so the
            // close must skip the update and even the PEAK timestamp stays.
            EXPECT_EQ(fx::readall(f.path()), bytes->v) << mode;
        }
    }
}

TEST(Resize, ChecksInOrder) {
    sferrcode = 0;
    // Descriptor 1999 is not open, yet growth gives 116 and not 101: the sign of the change is
    // tested before the descriptor is looked up.
    EXPECT_EQ(sfresize(1999, 1), -1);
    EXPECT_EQ(sferrcode, 116);
    EXPECT_EQ(err(), "Can't extend a soundfile");
    EXPECT_EQ(sfresize(1999, -1), -1);
    EXPECT_EQ(sferrcode, 101);

    Opened ro(fx::simplewave(), "t.wav", 0);
    EXPECT_EQ(sfresize(ro.fd(), -2), -1);
    EXPECT_EQ(sferrcode, 137);
    EXPECT_EQ(err(), "can't adjust size of read-only file");
    // The read-only check comes before the file is marked as changed, so its close has nothing to
    // update.
    EXPECT_EQ(ro->datachanged, 0);

    Bytes file = riff({fx::fmt16(), chunk("PEAK", fx::peakbody(1, 1, {{0.5f, 3}, {0.25f, 4}})),
                       chunk("data", fx::pattern(400)), chunk("junk", fx::pattern(10))});
    Opened f(file, "t.wav", 1);
    // 400 - 402 would leave -2 bytes.
    EXPECT_EQ(sfresize(f.fd(), -(f->datasize + 2)), -1);
    EXPECT_EQ(sferrcode, 116);
    EXPECT_EQ(err(), "can't make soundfile with negative size");
    // This refusal comes after the file is marked as changed, so the close still runs the header
    // update. Data size and file contents are untouched until then.
    EXPECT_EQ(f->datachanged, 1);
    EXPECT_EQ(f->datasize, 400);
    EXPECT_EQ(fx::readall(f.path()), file.v);
    // Worked out before the close, since peakpos cannot be read through f afterwards.
    const std::size_t stamp = std::size_t(f->peakpos) - 4;
    ASSERT_EQ(f.close(), 0);
    // the header was still brought up to date: unchanged sizes, a new PEAK timestamp
    EXPECT_TRUE(sameexcept(fx::readall(f.path()), file.v, {{stamp, stamp + 4}}));

    Opened cut(file, "t.wav", 1);
    const std::int32_t end = cut->dataoffset + 400;
    ASSERT_EQ(sfresize(cut.fd(), 0), 0); // cuts the chunk after the data
    EXPECT_EQ(cut->datachanged, 1);
    ASSERT_EQ(cut.close(), 0);
    auto bytes = fx::readall(cut.path());
    EXPECT_EQ(bytes.size(), std::size_t(end));
    // The junk chunk is gone from the file, so the RIFF size must no longer count it.
    EXPECT_EQ(le32(bytes, 4), std::uint32_t(end - 8));
}

// Transfers do not seek: after a shrink the next write must still land at the bytes the position
// names, and the close must describe exactly the bytes left.
TEST(Resize, WritesAfterAShrinkLandWhereThePositionSays) {
    const Bytes file =
        riff({chunk("fmt ", fmtbody(1, 1, 44100, 16)), chunk("data", fx::pattern(400))});
    std::vector<std::uint8_t> mark(100, 0xA5);
    // The shrink leaves 300 bytes. Position 0 is well inside, 200 leaves room for exactly the 100
    // bytes written, and 350 is past the new end.
    for (int start : {0, 200, 350}) {
        Opened f(file, "t.wav", 1);
        const std::size_t data = std::size_t(f->dataoffset);
        ASSERT_EQ(sfseek(f.fd(), start, 0), start);
        EXPECT_EQ(sfresize(f.fd(), 4), -1); // growth is refused and moves nothing
        ASSERT_EQ(sfresize(f.fd(), -100), 0);
        // Neither the refused growth nor the shrink moves the position, even when it now lies
        // beyond the data.
        EXPECT_EQ(f->position, start);
        // a position past the new end transfers nothing until a seek brings it back
        const int expect = start + 100 <= 300 ? 100 : 0;
        EXPECT_EQ(sfwritesamples(f.fd(), mark.data(), 100), expect) << start;
        if (expect == 0) {
            ASSERT_EQ(sfseek(f.fd(), 0, 0), 0);
            ASSERT_EQ(sfwritesamples(f.fd(), mark.data(), 100), 100);
            // start is the loop's own copy. Setting it to 0 makes the expected bytes below match
            // the place where the second write went.
            start = 0;
        }
        ASSERT_EQ(f.close(), 0);
        auto bytes = fx::readall(f.path());
        ASSERT_EQ(bytes.size(), data + 300) << start;
        EXPECT_EQ(le32(bytes, 4), std::uint32_t(data + 300 - 8));
        EXPECT_EQ(le32(bytes, data - 4), 300u);
        // The expected file is the original up to the new end of the data, with the mark laid over
        // it at the place written.
        std::vector<std::uint8_t> want(file.v.begin(), file.v.begin() + std::ptrdiff_t(data + 300));
        std::copy(mark.begin(), mark.end(), want.begin() + std::ptrdiff_t(data) + start);
        for (std::size_t at : {std::size_t(4), data - 4}) // the two sizes, checked above
            std::copy(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at) + 4,
                      want.begin() + std::ptrdiff_t(at));
        EXPECT_EQ(bytes, want) << "write after a shrink at position " << start;
    }
}

TEST(Resize, AiffLayoutsThatCannotBeRebuiltKeepTheirSize) {
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"COMM after SSND", form("AIFF", {fx::ssnd(fx::pattern(40)),
                                          chunkbe("COMM", fx::commbody(2, 10, 16, 44100))})},
        {"PEAK after SSND",
         form("AIFF", {chunkbe("COMM", fx::commbody(2, 10, 16, 44100)), fx::ssnd(fx::pattern(40)),
                       chunkbe("PEAK", Bytes().be32(1).zeros(20))})},
        {"property area after SSND",
         form("AIFF", {chunkbe("COMM", fx::commbody(2, 10, 16, 44100)), fx::ssnd(fx::pattern(40)),
                       chunkbe("APPL", Bytes().tag("sfif").add(fx::proparea("", 32)))})},
        {"FVER after SSND",
         form("AIFC", {chunkbe("COMM", fx::commc(2, 10, 16, 8000, "NONE")),
                       fx::ssnd(fx::pattern(40)), fx::fver(), chunkbe("COMT", Bytes().zeros(4))})},
        {"SSND offset",
         form("AIFF", {chunkbe("COMM", fx::commbody(2, 10, 16, 44100)),
                       fx::ssnd(fx::pattern(40), 4, 8), chunkbe("COMT", Bytes().zeros(4))})},
    };
    for (auto& c : cases) {
        Opened f(c.file, "t.aif", 1);
        ASSERT_TRUE(f.ok()) << c.what << ": " << err();
        // In each layout a chunk that the rebuild needs comes after the sound data, or SSND has a
        // nonzero offset. The refusal leaves datasize at its original 40.
        EXPECT_EQ(sfresize(f.fd(), -4), -1) << c.what;
        EXPECT_EQ(sferrcode, 116);
        EXPECT_TRUE(err().find("can't change the size of this AIFF file") == 0) << err();
        EXPECT_EQ(f->datasize, 40);
        if (f->proppos >= 0) {
            // With a property area in the file, this gives the close real content to write, in
            // place and without moving a chunk.
            EXPECT_EQ(sfwriteprop(f.fd(), "x", "y", 1), 0);
        }
        // A negative proppos turns into a huge unsigned number and area + 32 wraps round to a
        // small one, so the range covers nothing when there is no property area.
        const std::size_t comm = std::size_t(f->fmtpos), area = std::size_t(f->proppos);
        // Without peaks this is 0 and the range becomes {0, 0}, which is empty. Otherwise it
        // covers the 4-byte timestamp.
        const std::size_t peak = f->peaks ? std::size_t(f->peakpos) - 4 : 0;
        ASSERT_EQ(f.close(), 0) << c.what << ": " << err();
        // every chunk where it was, with its header: only fields rewritten in place may differ
        EXPECT_TRUE(
            sameexcept(fx::readall(f.path()), c.file.v,
                       {{comm, comm + 18}, {area, area + 32}, {peak, peak + (peak ? 4 : 0)}}))
            << c.what;
        // The kept layout must still be one that sfopenfile accepts.
        int fd = sfopenfile(f.path().c_str(), 0);
        EXPECT_GE(fd, 1000) << c.what << ": " << err();
        sfclosefile(fd);
    }
}

namespace {
// File services that fail the first write (or seek, or truncation) at one file offset.
struct FailAt : platform::FileServices {
    // -1 matches no real file offset, so each fault stays off until a step sets it.
    std::int64_t writeat = -1, seekto = -1;
    bool failtruncate = false;
    // write is given no offset, so the position is tracked here from seeks and writes. Reads do
    // not move it, so a write is matched correctly only when it follows a seek or another write.
    std::int64_t here = 0;
    std::int64_t seek(int h, std::int64_t d, int w) override {
        // Only absolute seeks can fail, and they fail before the real seek, so the file position
        // stays where it was.
        if (w == SEEK_SET && d == seekto) return -1;
        std::int64_t r = platform::FileServices::seek(h, d, w);
        if (r >= 0) here = r;
        return r;
    }
    long write(int h, const void* b, std::size_t n) override {
        // Fails before anything reaches the file, so the bytes at this offset keep their old
        // contents.
        if (here == writeat) {
            errno = EIO;
            return -1;
        }
        long r = platform::FileServices::write(h, b, n);
        // Advances by the bytes really written, so a short write leaves the tracked position
        // right.
        if (r > 0) here += r;
        return r;
    }
    int truncate(int h) override { return failtruncate ? -1 : platform::FileServices::truncate(h); }
};
} // namespace

TEST(HeaderUpdate, EveryFailingStepStillClosesAndWritesOnlyItsOwnFields) {
    // Has all the chunks the WAVE update writes: fact, PEAK, the property area and the sizes. That
    // gives each WAVE step below an offset to fail at.
    Bytes wave = riff({chunk("fmt ", fmtbody(3, 2, 48000, 32)), chunk("fact", Bytes().le32(5)),
                       chunk("PEAK", fx::peakbody(1, 1, {{0.5f, 3}, {0.25f, 4}})),
                       fx::sfiflist(fx::proparea("", 64)), chunk("data", fx::pattern(40))});
    // COMT after the data makes the close seek to the end of the data and write that chunk again,
    // which the two extra chunk steps need.
    Bytes aiff = form("AIFF", {chunkbe("COMM", fx::commbody(2, 10, 16, 44100)),
                               chunkbe("PEAK", Bytes().be32(1).be32(9).zeros(16)),
                               chunkbe("APPL", Bytes().tag("sfif").add(fx::proparea("", 64))),
                               fx::ssnd(fx::pattern(40)), chunkbe("COMT", Bytes().zeros(6))});
    // With no property area and nothing after the data, this file is used for the truncation step.
    Bytes bare =
        form("AIFF", {chunkbe("COMM", fx::commbody(2, 10, 16, 44100)), fx::ssnd(fx::pattern(40))});
    struct Step {
        const Bytes* file;
        const char* name;
        const char* text;
        // A plain function pointer, so the lambdas capture nothing and take their offsets from the
        // file just opened.
        void (*arm)(FailAt&, SfFile*);
    } steps[] = {
        {&wave, "t.wav", "SFSY98: Write error: Can't update datachunk size",
         [](FailAt& x, SfFile*) { x.writeat = 4; }},
        {&wave, "t.wav", "SFSYS98: Write error: Can't update fact chunk for floatsam file",
         [](FailAt& x, SfFile* f) { x.writeat = f->factpos; }},
        {&wave, "t.wav", "SFSYS98: Write error: Can't update peak chunk",
         [](FailAt& x, SfFile* f) { x.writeat = f->peakpos - 4; }},
        {&wave, "t.wav", "SFSYS98: Write error: Can't update chunk sizes or info chunk",
         [](FailAt& x, SfFile* f) { x.writeat = f->dataoffset - 4; }},
        {&aiff, "t.aif", "Write error: Can't update main or data chunk size",
         [](FailAt& x, SfFile*) { x.writeat = 4; }},
        {&aiff, "t.aif", "Write error: Can't update main or data chunk size",
         [](FailAt& x, SfFile* f) { x.writeat = f->dataoffset - 12; }},
        {&aiff, "t.aif", "Write error: Can't seek to COMM chunk",
         [](FailAt& x, SfFile* f) { x.seekto = f->fmtpos; }},
        {&aiff, "t.aif", "Write error: Can't update COMM chunk",
         [](FailAt& x, SfFile* f) { x.writeat = f->fmtpos; }},
        {&aiff, "t.aif", "SFSYS98: Write error: Can't update peak chunk",
         [](FailAt& x, SfFile* f) { x.writeat = f->peakpos - 4; }},
        {&aiff, "t.aif", "Can't seek to end, to update extra chunks",
         [](FailAt& x, SfFile* f) { x.seekto = f->dataoffset + 40; }},
        {&aiff, "t.aif", "Can't update extra chunk",
         [](FailAt& x, SfFile* f) { x.writeat = f->dataoffset + 40; }},
        {&bare, "t.aif", "write error truncating file",
         [](FailAt& x, SfFile*) { x.failtruncate = true; }},
    };
    for (auto& s : steps) {
        Opened f(*s.file, s.name, 1);
        ASSERT_TRUE(f.ok()) << err();
        const bool hasarea = f->proppos >= 0;
        // The close updates the header only of a changed file. A property write marks it where
        // there is an area; otherwise a resize by 0 does so without altering the data.
        if (hasarea)
            ASSERT_EQ(sfwriteprop(f.fd(), "note", "kept", 4), 0);
        else
            ASSERT_EQ(sfresize(f.fd(), 0), 0);
        const std::int32_t fd = f.fd(), proppos = f->proppos;
        // the fields an update owns; everything else must come through untouched
        std::vector<std::pair<std::size_t, std::size_t>> owned = {{4, 8}};
        if (f->factpos > 0) owned.push_back({std::size_t(f->factpos), std::size_t(f->factpos) + 4});
        // From the timestamp to the end of two 8-byte peak records, one for each of the two
        // channels.
        if (f->peaks) owned.push_back({std::size_t(f->peakpos) - 4, std::size_t(f->peakpos) + 16});
        // In AIFF (kind 2) the SSND size is followed by 8 bytes of offset and block size, so it
        // starts 12 bytes before the data. In WAVE the size is the last 4 bytes before the data.
        owned.push_back({std::size_t(f->dataoffset) - (f->kind == 2 ? 12 : 4),
                         std::size_t(f->dataoffset) - (f->kind == 2 ? 8 : 0)});
        if (f->kind == 2) owned.push_back({std::size_t(f->fmtpos), std::size_t(f->fmtpos) + 18});
        // The whole 64-byte area is rewritten by the property update.
        if (hasarea) owned.push_back({std::size_t(proppos), std::size_t(proppos) + 64});
        FailAt faults;
        // Armed after the open and the property write, so only the close meets the fault.
        s.arm(faults, sfgetfile(fd));
        platform::setfiles(&faults);
        sferrcode = 0;
        int r = f.close();
        // Put back before any check, since the file is opened again below and needs the real
        // services.
        platform::setfiles(nullptr);
        EXPECT_EQ(r, -1) << s.text;
        EXPECT_EQ(sferrcode,
                  std::string(s.text) == "cannot update with unknown sample format" ? 116 : 103);
        EXPECT_EQ(err(), s.text);
        // A failed update must not keep the descriptor: the close frees it and returns -1.
        EXPECT_EQ(sfgetfile(fd), nullptr) << s.text;
        auto after = fx::readall(f.path());
        EXPECT_TRUE(sameexcept(after, s.file->v, owned)) << s.text;
        if (hasarea) { // the properties were still written
            int again = sfopenfile(f.path().c_str(), 0);
            // The header may be only partly updated at this point, yet the file has to open again.
            ASSERT_GE(again, 1000) << s.text << ": " << err();
            char value[4];
            EXPECT_EQ(sfreadprop(again, "note", value, 4), 4) << s.text;
            sfclosefile(again);
        }
    }
}
