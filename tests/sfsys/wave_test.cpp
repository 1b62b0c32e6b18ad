// The RIFF WAVE header reader.
#include "sfhelp.h"

#include "platform/files.h"
#include "sfsys/sfsysint.h"

#include <gtest/gtest.h>

#include <cerrno>

using fx::Bytes;
using fx::chunk;
using fx::fmtbody;
using fx::riff;

using fx::err;
using fx::Opened;

namespace {} // namespace

// Pins the plain header to exact offsets: 12 bytes of RIFF header plus an 8-byte chunk header put
// the fmt body at 20, and its 16 bytes plus the data chunk's own header put the samples at 44.
// Chunks that are absent leave fixed values behind: -1 in factpos and proppos, 0 in propsize and
// null in peaks.
TEST(WaveReader, CanonicalHeader) {
    Opened f(fx::simplewave(2, 16, 400, 48000));
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(f->kind, 1);
    EXPECT_EQ(f->formattag, 1);
    EXPECT_EQ(f->channels, 2);
    EXPECT_EQ(f->srate, 48000u);
    EXPECT_EQ(f->blockalign, 4);
    EXPECT_EQ(f->samplebits, 16);
    EXPECT_EQ(f->validbits, 16);
    EXPECT_EQ(f->chanformat, 0);
    // As a mask, -1 has all bits set, so no sample bit is cleared.
    EXPECT_EQ(f->validmask, -1);
    EXPECT_EQ(f->factpos, -1);
    EXPECT_EQ(f->proppos, -1);
    EXPECT_EQ(f->propsize, 0);
    EXPECT_EQ(f->fmtpos, 20);
    EXPECT_EQ(f->dataoffset, 44);
    EXPECT_EQ(f->datasize, 400);
    EXPECT_EQ(f->peaks, nullptr);
    EXPECT_EQ(f->position, 0);
    EXPECT_EQ(f->fixedheader, 1);
    EXPECT_EQ(f->datachanged, 0);
    // the file is left at the first sample byte
    unsigned char first;
    // sfreadbytes takes no offset and returns 0 on success, so the byte it delivers shows where
    // parsing really left the file, which checking dataoffset alone would not.
    ASSERT_EQ(sfreadbytes(sfgetfile(f.fd()), &first, 1), 0);
    EXPECT_EQ(first, fx::pattern(1).v[0]);
}

// Puts one fmt variant at a time in front of a 48-byte data chunk. The frames in the table are 1,
// 3, 4, 8, 12 or 16 bytes, which all divide 48, so datasize is never rounded down here.
TEST(WaveReader, FormatFields) {
    struct Case {
        const char* what;
        Bytes fmt;
        // samplebits is the container width, which follows from the block align; validbits is the
        // width in use. Two channels in an 8-byte frame give 32 container bits, of which 24 are
        // valid. With padding, validmask keeps the top validbits of a 32-bit word: 20 valid bits
        // give 0xFFFFF000, with the low 12 clear. When both widths agree it stays -1, even at 24
        // bits.
        int kind, samplebits, validbits, validmask, chanformat;
    } cases[] = {
        {"8-bit", chunk("fmt ", fmtbody(1, 1, 8000, 8)), 1, 8, 8, -1, 0},
        {"32-bit integer PCM", chunk("fmt ", fmtbody(1, 2, 44100, 32)), 1, 32, 32, -1, 0},
        {"float", chunk("fmt ", fmtbody(3, 2, 44100, 32)), 1, 32, 32, -1, 0},
        {"24 bits in 32", chunk("fmt ", fmtbody(1, 2, 44100, 24, 8)), 1, 32, 24, int(0xFFFFFF00),
         0},
        {"20 bits in 24", chunk("fmt ", fmtbody(1, 1, 44100, 20, 3)), 1, 24, 20, int(0xFFFFF000),
         0},
        {"18-byte fmt, PCM", chunk("fmt ", fmtbody(1, 2, 44100, 16).le16(0)), 1, 16, 16, -1, 0},
        {"18-byte fmt, float", chunk("fmt ", fmtbody(3, 2, 44100, 32).le16(0)), 1, 32, 32, -1, 0},
        {"18-byte fmt, extensible tag", chunk("fmt ", fmtbody(0xFFFE, 2, 44100, 16).le16(0)), 1, 16,
         16, -1, 0},
        {"extensible PCM", chunk("fmt ", fx::fmtextbody(2, 44100, 16, 16, 3, fx::guid_pcm)), 4, 16,
         16, -1, 1},
        {"extensible float", chunk("fmt ", fx::fmtextbody(2, 44100, 32, 32, 3, fx::guid_float)), 4,
         32, 32, -1, 1},
        {"extensible 24 in 32", chunk("fmt ", fx::fmtextbody(2, 44100, 32, 24, 3, fx::guid_pcm)), 4,
         32, 24, int(0xFFFFFF00), 1},
        {"B-format PCM", chunk("fmt ", fx::fmtextbody(4, 48000, 24, 24, 0, fx::guid_bpcm)), 4, 24,
         24, -1, 6},
        {"B-format float", chunk("fmt ", fx::fmtextbody(4, 48000, 32, 32, 0, fx::guid_bfloat)), 4,
         32, 32, -1, 6},
        // a fmt chunk longer than its fields: the walk goes on from its stated end
        {"long fmt", chunk("fmt ", fmtbody(1, 2, 44100, 16).le16(0).zeros(6)), 1, 16, 16, -1, 0},
    };
    for (auto& c : cases) {
        Opened f(riff({c.fmt, fx::data(48)}));
        // The checks below read through f, so a file that did not open has to end the test here.
        ASSERT_TRUE(f.ok()) << c.what << ": " << err();
        EXPECT_EQ(f->kind, c.kind) << c.what;
        EXPECT_EQ(f->samplebits, c.samplebits) << c.what;
        EXPECT_EQ(f->validbits, c.validbits) << c.what;
        EXPECT_EQ(f->validmask, c.validmask) << c.what;
        EXPECT_EQ(f->chanformat, c.chanformat) << c.what;
        EXPECT_EQ(f->datasize, c.samplebits == 8 ? 96 : 48) << c.what;
    }
}

// The header's own values survive parsing: formattag stays 0xFFFE instead of becoming the format
// that the GUID implies, and the channel mask is kept even though the GUID marks the file as
// B-format.
TEST(WaveReader, ExtensibleFieldsAreKept) {
    Opened f(
        riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0x33, fx::guid_bpcm)), fx::data(8)}),
        "field.amb");
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(f->formattag, 0xFFFE);
    EXPECT_EQ(f->chanmask, 0x33u);
    EXPECT_EQ(std::memcmp(f->subformat, fx::guid_bpcm, 16), 0);
}

TEST(WaveReader, EightBitDataSizeIsDoubled) {
    Opened f(riff({chunk("fmt ", fmtbody(1, 1, 8000, 8)), fx::data(1000)}));
    ASSERT_TRUE(f.ok()) << err();
    // An 8-bit sample counts as two bytes in datasize, so for such files it is twice the number of
    // bytes stored in the chunk.
    EXPECT_EQ(f->datasize, 2000);
}

// Code 102 means the reader ran out of bytes; 105 means the bytes were there but the header was
// not accepted. A row for a new refusal should be sound up to the point it tests, or an earlier
// check will answer first.
TEST(WaveReader, Refusals) {
    auto wave = [](std::initializer_list<Bytes> chunks) { return riff(chunks); };
    // The chunk really holds the extsize bytes it announces, so these rows get past the check for
    // a fmt chunk too short for its fields. What refuses them is the extension size not suiting
    // the tag or, with 0xFFFE and 22, the GUID not being recognised.
    auto ext = [](std::uint16_t tag, std::uint16_t extsize) {
        return chunk("fmt ", fmtbody(tag, 2, 44100, 32).le16(extsize).zeros(extsize));
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int code;
        const char* text;
    } cases[] = {
        {"RIFF size below 4", Bytes().tag("RIFF").le32(3).tag("WAVE"), 105,
         "File data size is too small"},
        {"header only", Bytes().tag("RIFF").le32(4).tag("WAVE"), 102,
         "read error (or file too short) reading wav header"},
        {"no data chunk", wave({fx::fmt16()}), 102,
         "read error (or file too short) reading wav header"},
        {"truncated chunk header", wave({fx::fmt16()}).text("da"), 102,
         "read error (or file too short) reading wav header"},
        {"truncated fmt", wave({}).tag("fmt ").le32(16).le16(1).le16(2), 102,
         "read error (or file too short) reading wav header"},
        {"format tag 2", wave({chunk("fmt ", fmtbody(2, 2, 44100, 16)), fx::data(8)}), 105,
         "can't open Sfile - unsupported format"},
        {"block align 0",
         wave({chunk("fmt ", Bytes().le16(1).le16(2).le32(44100).le32(0).le16(0).le16(16)),
               fx::data(8)}),
         105, "can't open Sfile - unsupported format"},
        {"40 bits", wave({chunk("fmt ", fmtbody(1, 1, 44100, 40)), fx::data(8)}), 105,
         "can't open Sfile - unsupported format"},
        {"float 16-bit", wave({chunk("fmt ", fmtbody(3, 2, 44100, 16)), fx::data(8)}), 105,
         "can't open Sfile : Format mismatch"},
        {"float 8-bit", wave({chunk("fmt ", fmtbody(3, 1, 44100, 8)), fx::data(8)}), 105,
         "can't open Sfile : Format mismatch"},
        {"float 24-bit", wave({chunk("fmt ", fmtbody(3, 1, 44100, 24)), fx::data(8)}), 105,
         "can't open Sfile : Format mismatch"},
        {"extension on PCM", wave({ext(1, 22), fx::data(8)}), 105,
         "unexpected extra format information - not a wave file"},
        {"extension on float", wave({ext(3, 2), fx::data(8)}), 105,
         "unexpected extra format information - not a wave file"},
        {"extension of 20 bytes", wave({ext(0xFFFE, 20), fx::data(8)}), 105,
         "unexpected extra format information in WAVE_EX file!"},
        {"unknown GUID", wave({ext(0xFFFE, 22), fx::data(8)}), 105,
         "unrecognized WAV_EX subformat"},
        {"float GUID at 16 bits",
         wave({chunk("fmt ", fx::fmtextbody(2, 44100, 16, 16, 3, fx::guid_float)), fx::data(8)}),
         105, "unrecognized WAV_EX subformat"},
        {"B-format float GUID at 24 bits",
         wave({chunk("fmt ", fx::fmtextbody(4, 44100, 24, 24, 0, fx::guid_bfloat)), fx::data(8)}),
         105, "unrecognized WAV_EX subformat"},
        {"wavl list", wave({fx::fmt16(), chunk("LIST", Bytes().tag("wavl").zeros(8)), fx::data(8)}),
         105, "Can't open SFfile - no support for list chunks yet!"},
        {"no channels", wave({chunk("fmt ", fmtbody(1, 0, 44100, 16, 4)), fx::data(8)}), 105,
         "can't open Sfile - fmt chunk gives no channels"},
        {"data before fmt", wave({fx::data(8), fx::fmt16()}), 105,
         "can't open Sfile - data chunk before fmt chunk"},
        {"PEAK before fmt",
         wave(
             {chunk("PEAK", fx::peakbody(1, 0, {{0.5f, 1}, {0.5f, 1}})), fx::fmt16(), fx::data(8)}),
         105, "can't open Sfile - PEAK chunk before fmt chunk"},
        {"two fmt chunks",
         wave({fx::fmt16(), chunk("fmt ", fmtbody(1, 4, 44100, 16)), fx::data(8)}), 105,
         "can't open Sfile - more than one fmt chunk"},
        {"fmt of 14 bytes",
         wave({chunk("fmt ", Bytes().le16(1).le16(2).le32(44100).le32(176400).le16(4)),
               fx::data(8)}),
         105, "can't open Sfile - fmt chunk too short for its fields"},
        {"extension beyond the fmt chunk",
         wave({chunk("fmt ", fmtbody(0xFFFE, 2, 44100, 16).le16(22)), fx::data(8)}), 105,
         "can't open Sfile - fmt chunk too short for its fields"},
        {"cue count beyond the file", wave({fx::fmt16(), chunk("cue ", Bytes().le32(1000))}), 102,
         "read error (or file too short) reading wav header"},
        {"property area beyond the file",
         wave({fx::fmt16(),
               chunk("LIST", Bytes().tag("adtl").tag("note").le32(100000).tag("sfif"))}),
         102, "read error (or file too short) reading wav header"},
    };
    for (auto& c : cases) {
        // Cleared so that the code left by the previous row cannot satisfy this one.
        sferrcode = 0;
        Opened f(c.bytes);
        EXPECT_FALSE(f.ok()) << c.what;
        EXPECT_EQ(sferrcode, c.code) << c.what;
        // Many rows share code 105, so only the text tells which check refused the file.
        EXPECT_EQ(err(), c.text) << c.what;
    }

    // Not RIFF at all never reaches the reader; the reader's own first checks still hold.
    Bytes notriff = Bytes().tag("RIFX").le32(100).tag("WAVE");
    Bytes notwave = Bytes().tag("RIFF").le32(100).tag("WAVX");
    fx::TempDir dir;
    for (auto [bytes, text] : {std::pair{notriff, "File is not a RIFF file"},
                               std::pair{notwave, "File is not a wave RIFF file"}}) {
        std::string path = dir.write("x.wav", bytes);
        // Filled in by hand so that sfreadwave can be called directly, without the checks made on
        // opening. Only the handle is set; the other fields keep their initial values.
        SfFile file{};
        platform::OpenFailure why;
        file.handle = platform::files().open(path.c_str(), false, &why);
        ASSERT_GE(file.handle, 0);
        sferrcode = 0;
        // A refusal is reported as 1, with the reason in sferrcode and the error text.
        EXPECT_EQ(sfreadwave(&file), 1);
        EXPECT_EQ(sferrcode, 105);
        EXPECT_EQ(err(), text);
        // The test opened this handle itself, so it closes it too, before the next round writes
        // x.wav again.
        platform::files().close(file.handle);
    }
}

TEST(WaveReader, FactAndPeakChunks) {
    Bytes file =
        riff({chunk("fmt ", fmtbody(3, 2, 44100, 32)), chunk("fact", Bytes().le32(2)),
              chunk("PEAK", fx::peakbody(1, 1234567, {{0.25f, 10}, {-0.75f, 99}})), fx::data(16)});
    Opened f(file);
    ASSERT_TRUE(f.ok()) << err();
    // factpos is the start of the chunk's body: fmt ends at 36 and the fact chunk's header takes 8
    // more, giving 44.
    EXPECT_EQ(f->factpos, 20 + 16 + 8);
    EXPECT_EQ(f->peaktime, 1234567u);
    // peakpos is the first entry, not the start of the chunk body. The fact chunk ends at 48, the
    // PEAK header at 56, and the version and time stamp take 8 bytes, giving 64.
    EXPECT_EQ(f->peakpos, 20 + 16 + 12 + 8 + 8);
    // There is one entry per channel, in file order. The pointer must be checked before it is
    // indexed below.
    ASSERT_NE(f->peaks, nullptr);
    EXPECT_EQ(f->peaks[0].value, 0.25f);
    EXPECT_EQ(f->peaks[0].position, 10u);
    EXPECT_EQ(f->peaks[1].value, -0.75f);
    EXPECT_EQ(f->peaks[1].position, 99u);

    // A fact chunk with no room for its count is passed over, not read into the next chunk.
    Opened empty(riff({fx::fmt16(), chunk("fact", Bytes()), fx::data(16)}));
    ASSERT_TRUE(empty.ok()) << err();
    EXPECT_EQ(empty->factpos, -1);
    // Finding the 16 data bytes shows that the empty fact chunk was stepped over by exactly its
    // header.
    EXPECT_EQ(empty->datasize, 16);
}

TEST(WaveReader, LaterPeakReplacesEarlierAndPeakAfterDataIsNotRead) {
    Opened twice(riff({fx::fmt16(), chunk("PEAK", fx::peakbody(1, 1, {{0.1f, 1}, {0.2f, 2}})),
                       chunk("PEAK", fx::peakbody(1, 2, {{0.3f, 3}, {0.4f, 4}})), fx::data(8)}));
    ASSERT_TRUE(twice.ok()) << err();
    EXPECT_EQ(twice->peaktime, 2u);
    // The second chunk replaces the whole set, entries and time stamp alike. Property notes work
    // the other way round: there the first one is kept.
    EXPECT_EQ(twice->peaks[1].value, 0.4f);

    Opened after(riff(
        {fx::fmt16(), fx::data(8), chunk("PEAK", fx::peakbody(1, 1, {{0.1f, 1}, {0.2f, 2}}))}));
    ASSERT_TRUE(after.ok()) << err();
    // The walk over the chunks ends at the data chunk, so a file with its PEAK chunk behind the
    // samples opens as if it had none.
    EXPECT_EQ(after->peaks, nullptr);
    EXPECT_EQ(after->datasize, 8);
}

// A PEAK chunk that cannot be used costs the file its peaks but does not stop it from opening; the
// reader prints a message and goes on.
TEST(WaveReader, PeakOfUnknownVersionOrTooShortIsPassedOver) {
    struct Case {
        // Two channels need 8 + 2 * 8 = 24 bytes. The version 2 row has those and 3 more, so
        // skipping it must also cover a pad byte after 27. The row with a single entry has only
        // 16.
        Bytes peak;
        const char* message;
    } cases[] = {
        {chunk("PEAK", fx::peakbody(2, 7, {{0.5f, 1}, {0.5f, 2}}).zeros(3)),
         "\nunknown PEAK version!"},
        {chunk("PEAK", fx::peakbody(1, 7, {{0.5f, 1}})), "\nPEAK chunk too short!"},
        {chunk("PEAK", Bytes().le32(1)), "\nPEAK chunk too short!"}, // no room for its header
        {chunk("PEAK", Bytes()), "\nPEAK chunk too short!"},
    };
    for (auto& c : cases) {
        ::testing::internal::CaptureStderr();
        Opened f(riff({fx::fmt16(), c.peak, chunk("fact", Bytes().le32(5)), fx::data(12)}));
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(f.ok()) << err();
        // The whole captured text is compared, so the message must appear once, with its leading
        // newline and nothing after it.
        EXPECT_EQ(said, c.message);
        EXPECT_EQ(f->peaks, nullptr);
        EXPECT_GT(f->factpos, 0); // the chunk after it was read in step
        EXPECT_EQ(f->datasize, 12);
    }
}

TEST(WaveReader, ChunksSkippedWithTheirPadByte) {
    Bytes file = riff(
        {fx::fmt16(), chunk("junk", fx::pattern(7)),
         chunk("LIST", Bytes().tag("INFO").add(chunk("INAM", Bytes().text("a take")))),
         chunk("cue ", Bytes().le32(2).zeros(48)), chunk("bext", fx::pattern(3)), fx::data(20)});
    Opened f(file);
    ASSERT_TRUE(f.ok()) << err();
    // An odd chunk takes one byte more than its stated size: junk is 8 + 7 + 1 = 16 and bext 8 + 3
    // + 1 = 12. The LIST is 8 + 4 + 14 = 26 and the cue chunk 8 + 4 + 2 * 24 = 60, so with the
    // data header the samples start at 158.
    EXPECT_EQ(f->dataoffset, 12 + 24 + 16 + 26 + 60 + 12 + 8);
    EXPECT_EQ(f->datasize, 20);
}

// The property area is the body of a note chunk that begins with the tag "sfif". To reach it the
// reader has to step over a padded labl chunk and a note without that tag.
TEST(WaveReader, PropertyAreaInAdtlNote) {
    std::string area = "DATE\n0000abcd\n";
    Bytes adtl = Bytes()
                     .tag("adtl")
                     .add(chunk("labl", Bytes().le32(1).text("odd"))) // 7 bytes + pad
                     .add(chunk("note", Bytes().le32(1).text("no")))  // another note
                     .add(chunk("note", Bytes().tag("sfif").text(area).u8(0)))
                     .add(chunk("note", Bytes().tag("sfif").text("second")));
    Bytes file = riff({fx::fmt16(), chunk("LIST", adtl), fx::data(8)});
    Opened f(file);
    ASSERT_TRUE(f.ok()) << err();
    std::int32_t listbody = 12 + 24 + 8;
    std::int32_t note = listbody + 4 + 16 + 14; // after "adtl", labl and the first note
    // Past the note's 8-byte header and the 4-byte tag: 78 + 12 = 90.
    EXPECT_EQ(f->proppos, note + 8 + 4);
    // 14 characters and the closing zero make 15. The tag and the pad byte are left out, and the
    // second "sfif" note, which is shorter, does not replace the first.
    EXPECT_EQ(f->propsize, std::int32_t(area.size() + 1));
    EXPECT_EQ(f->datasize, 8);
}

// The size stated for the data chunk is only an upper limit. The reader goes by the bytes that are
// present, cut down to whole frames.
TEST(WaveReader, DataChunkLongerThanTheFileGivesThePresentFrames) {
    Bytes file = riff({fx::fmt16()});
    file.tag("data").le32(1000000).add(fx::pattern(1003)); // 250 whole frames and 3 bytes
    Opened f(file);
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(f->datasize, 1000);

    Bytes eight = riff({chunk("fmt ", fmtbody(1, 2, 8000, 8))});
    // Read as a signed 32-bit number this size would be negative. The 101 bytes present hold 50
    // two-byte frames, or 100 bytes, which double to 200 because the samples are 8-bit.
    eight.tag("data").le32(0xFFFFFFF0).add(fx::pattern(101));
    Opened g(eight);
    ASSERT_TRUE(g.ok()) << err();
    EXPECT_EQ(g->datasize, 200);

    Bytes none = riff({fx::fmt16()});
    none.tag("data").le32(64);
    Opened h(none);
    ASSERT_TRUE(h.ok()) << err();
    // A data chunk with no bytes behind its header still opens, as an empty file.
    EXPECT_EQ(h->datasize, 0);
}

TEST(WaveReader, EveryTruncationFailsCleanlyOrOpens) {
    Bytes full = riff(
        {chunk("fmt ", fx::fmtextbody(4, 48000, 24, 24, 0, fx::guid_bpcm)),
         chunk("fact", Bytes().le32(3)),
         chunk("PEAK", fx::peakbody(1, 5, {{1, 1}, {1, 1}, {1, 1}, {1, 1}})),
         chunk("LIST", Bytes().tag("adtl").add(chunk("note", Bytes().tag("sfif").text("A\n01\n")))),
         chunk("cue ", Bytes().le32(1).zeros(24)), fx::data(36)});
    // Both ends count: n = 0 is an empty file and n = full.size() the whole one.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        Bytes prefix;
        prefix.raw(full.v.data(), n);
        Opened f(prefix);
        if (f.ok()) {
            // The last 36 bytes are the samples, so no file may open before the header in front of
            // them is complete.
            EXPECT_GE(n, full.size() - 36) << n;
            // A frame is 4 channels of 3 bytes, so 30 sample bytes give 30 / 12 * 12 = 24.
            EXPECT_EQ(f->datasize, std::int32_t(n - (full.size() - 36)) / 12 * 12) << n;
        } else {
            EXPECT_TRUE(sferrcode == 102 || sferrcode == 113 || sferrcode == 105) << n;
        }
    }
}

namespace {
// Fails the nth read call from now on with an I/O error.
struct FailingRead : platform::FileServices {
    // Counts from zero: with 7, seven reads go through and the eighth fails. After that the count
    // is negative, so later reads reach the real service again.
    int countdown;
    explicit FailingRead(int n) : countdown(n) {}
    long read(int handle, void* buffer, std::size_t n) override {
        if (countdown-- == 0) {
            // The caller takes its message from errno, so it has to be set before the failing
            // return.
            errno = EIO;
            return -1;
        }
        return platform::FileServices::read(handle, buffer, n);
    }
};
} // namespace

TEST(WaveReader, FailedReadReportsTheSystemTextAndRefuses) {
    fx::TempDir dir;
    std::string path = dir.write("a.wav", fx::simplewave());
    // reads: sniff (3), RIFF tag, size, form, then the fmt chunk header
    FailingRead failing(7);
    platform::setfiles(&failing);
    ::testing::internal::CaptureStderr();
    int fd = sfopenfile(path.c_str(), 0);
    std::string said = ::testing::internal::GetCapturedStderr();
    // The replacement service is a local object; leaving it installed would give later tests a
    // pointer to something already destroyed.
    platform::setfiles(nullptr);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(sferrcode, 102);
    EXPECT_EQ(err(), "read error (or file too short) reading wav header");
    // The cause goes to stderr as the system's text, while the error text keeps the same general
    // message that a short file gives.
    EXPECT_EQ(said, platform::errortext(EIO) + "\n");
}
