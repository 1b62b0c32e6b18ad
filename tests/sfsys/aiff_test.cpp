// The AIFF and AIFC header readers, and reading their samples as floats.
#include "sfhelp.h"

#include "platform/files.h"
#include "snd/snd.h"

#include <gtest/gtest.h>

using fx::Bytes;
using fx::chunkbe;
using fx::commbody;
using fx::commc;
using fx::err;
using fx::form;
using fx::fver;
using fx::Opened;
using fx::ssnd;

namespace {

// Builds small AIFF and AIFC images in memory, has the header readers parse them, and compares the
// resulting fields, error codes and messages with values worked out from the byte layout. The
// helpers here make the COMM and SSND chunks that form joins into a file, and Opened opens the
// result for a test. Most tests stop at the header; the last one writes its images to disk and
// reads the samples back as floats. Errors arrive through the shared sferrcode and err(), so they
// must be checked before another open can replace them.
Bytes comm(std::uint16_t channels = 2, std::uint32_t frames = 10, std::uint16_t bits = 16,
           std::uint32_t rate = 44100) {
    return chunkbe("COMM", commbody(channels, frames, bits, rate));
}
// The longer AIFC form of COMM, with a compression type after the rate. Two channels of 32-bit
// floats make frames of 8 bytes, so the default 10 frames need data(80), not the default data().
Bytes commfl(std::uint16_t bits = 32, const char* type = "fl32", std::uint32_t frames = 10) {
    return chunkbe("COMM", commc(2, frames, bits, 48000, type));
}
// The default of 40 bytes matches the default comm(): 10 frames of 2 channels at 2 bytes.
Bytes data(std::size_t n = 40) { return ssnd(fx::pattern(n)); }

} // namespace

// The offsets follow from the layout: the FORM header takes 12 bytes and the COMM header 8, so the
// COMM body is at 20. COMM takes 8 + 18 = 26 bytes in all, and SSND puts 16 bytes before its
// samples, so they start at 12 + 26 + 16 = 54.
TEST(AiffReader, MinimalFile) {
    Bytes file = form("AIFF", {comm(2, 1000, 16, 44100), data(4000)});
    Opened f(file, "t.aif");
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(f->kind, 2);
    EXPECT_EQ(f->srate, 44100u);
    EXPECT_EQ(f->blockalign, 4);
    EXPECT_EQ(f->samplebits, 16);
    EXPECT_EQ(f->validbits, 16);
    EXPECT_EQ(f->formattag, 1);
    EXPECT_EQ(f->datasize, 4000);
    EXPECT_EQ(f->dataoffset, 54);
    EXPECT_EQ(f->fmtpos, 20);
    EXPECT_EQ(f->proppos, -1);
    EXPECT_EQ(f->chunklist, nullptr);
    EXPECT_EQ(f->chanformat, 0);
    unsigned char first;
    // Opening must leave the file at the samples, not at the end of the last chunk parsed. The
    // byte is read with no seek first, so a reader that forgot to go back would fail here.
    ASSERT_EQ(sfreadbytes(sfgetfile(f.fd()), &first, 1), 0); // left at the first sample byte
    EXPECT_EQ(first, fx::pattern(1).v[0]);
}

TEST(AiffReader, SampleSizes) {
    struct Case {
        std::uint16_t bits;
        // A 20-bit sample takes 3 whole bytes, so a stereo frame is 6 bytes, as for 24 bits. The
        // 8-bit row differs: 1000 frames of 2 bytes are 2000 bytes in the file, but datasize is
        // 4000, because 8-bit samples are counted at the 16-bit width they are read in.
        int blockalign, datasize;
    } cases[] = {{8, 2, 4000}, {16, 4, 4000}, {20, 6, 6000}, {24, 6, 6000}, {32, 8, 8000}};
    for (auto& c : cases) {
        Opened f(form("AIFF", {comm(2, 1000, c.bits), data(std::size_t(c.blockalign) * 1000)}),
                 "t.aif");
        ASSERT_TRUE(f.ok()) << c.bits << ": " << err();
        EXPECT_EQ(f->samplebits, c.bits);
        EXPECT_EQ(f->blockalign, c.blockalign);
        EXPECT_EQ(f->datasize, c.datasize);
    }
}

TEST(AiffReader, ExtendedRates) {
    for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
        Opened f(form("AIFF", {comm(1, 4, 16, rate), data(8)}), "t.aif");
        ASSERT_TRUE(f.ok()) << rate << ": " << err();
        EXPECT_EQ(f->srate, rate);
    }
    // Checks the helper against known bytes, so that it and the reader cannot agree on a wrong
    // encoding. The exponent 0x400E less the bias 0x3FFF is 15, and the mantissa begins with
    // 0xAC44, which is 44100 with its top bit set.
    EXPECT_EQ(fx::ext80(44100).v,
              (std::vector<std::uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    // a fractional rate is rounded, and rates that are no 32-bit count are no rate
    struct Case {
        Bytes ext;
        // A rate of 0 marks a header that must be refused.
        std::uint32_t rate;
    } cases[] = {
        {Bytes().be16(0x400E).be32(0xAC448000).be32(0), 44101}, // 44100.5
        {Bytes().be16(0xC00E).be32(0xAC440000).be32(0), 0},     // negative
        {Bytes().be16(0x7FFF).be32(0x80000000).be32(0), 0},     // far too large
        {Bytes().be16(0x3FFE).be32(0x80000000).be32(0), 1},     // 0.5 rounds up to 1
    };
    for (auto& c : cases) {
        // COMM is put together by hand here, because the comm helper takes a whole-number rate and
        // could not express these values.
        Bytes commchunk = chunkbe("COMM", Bytes().be16(1).be32(4).be16(16).add(c.ext));
        Opened f(form("AIFF", {commchunk, data(8)}), "t.aif");
        if (c.rate) {
            ASSERT_TRUE(f.ok()) << err();
            EXPECT_EQ(f->srate, c.rate);
        } else {
            EXPECT_FALSE(f.ok());
            EXPECT_EQ(err(), "Unknown AIFF sample rate");
        }
    }
}

TEST(AiffReader, Refusals) {
    // A property area is an APPL chunk with the signature sfif. One is accepted, as
    // PeakAndPropertyArea shows; the table below puts two in a file to have the second refused.
    Bytes sfif = chunkbe("APPL", Bytes().tag("sfif").text("A\n01\n"));
    struct Case {
        const char* what;
        Bytes bytes;
        // Code 102 goes with a header that could not be read to its end, and 105 with one that was
        // read but not accepted. Two rows get 102 although the file is long enough: an APPL chunk
        // too small for its signature, and a second sfif area.
        int code;
        const char* text;
    } cases[] = {
        {"FORM size below 12", Bytes().tag("FORM").be32(11).tag("AIFF").zeros(8), 105,
         "File data size is too small"},
        {"truncated", form("AIFF", {comm(), Bytes().text("SS")}), 102,
         "read error (or file too short) reading AIFF header"},
        {"AIFC truncated", form("AIFC", {fver(), commfl(), Bytes().text("SS")}), 102,
         "read error (or file too short) reading AIFC header"},
        {"truncated COMM", form("AIFF", {Bytes().tag("COMM").be32(18).be16(2)}), 102,
         "read error (or file too short) reading AIFF header"},
        {"zero tag", form("AIFF", {comm(), Bytes().zeros(8), data()}), 105,
         "Illegal zero tag in aiff chunk"},
        {"AIFC zero tag", form("AIFC", {fver(), Bytes().zeros(8), commfl(), data()}), 105,
         "Illegal zero tag in aifc chunk"},
        {"COMM of 22 in AIFF",
         form("AIFF", {chunkbe("COMM", commbody(2, 10, 16, 44100).zeros(4)), data()}), 105,
         "AIFF COMM chunk of incorrect size"},
        {"AIFC COMM of 18", form("AIFC", {fver(), comm(), data()}), 105,
         "AIFC COMM chunk of incorrect size"},
        {"rate 0", form("AIFF", {comm(2, 10, 16, 0), data()}), 105, "Unknown AIFF sample rate"},
        {"AIFC rate 0",
         form("AIFC", {fver(), chunkbe("COMM", commc(2, 10, 16, 0, "NONE")), data()}), 105,
         "Unknown AIFC sample rate"},
        {"12 bits", form("AIFF", {comm(2, 10, 12), data()}), 105,
         "unsupported sample size in aiff file"},
        {"AIFC 12 bits",
         form("AIFC", {fver(), chunkbe("COMM", commc(2, 10, 12, 8000, "NONE")), data()}), 105,
         "unsupported sample size in aiff file"},
        {"sowt", form("AIFC", {fver(), commfl(16, "sowt"), data()}), 105,
         "Unknown AIFC compression type"},
        {"float of 24 bits", form("AIFC", {fver(), commfl(24, "FL32"), data()}), 105,
         "error in AIFC header: samples not 32bit in floats file "},
        {"FVER of 8 bytes",
         form("AIFC", {chunkbe("FVER", Bytes().be32(0xA2805140).zeros(4)), commfl(), data()}), 105,
         "bad aif-c FVER chunk"},
        {"FVER value", form("AIFC", {chunkbe("FVER", Bytes().be32(0xA2805141)), commfl(), data()}),
         105, "bad aif-c Version"},
        {"funny offset", form("AIFF", {comm(), ssnd(fx::pattern(40), 8, 4)}), 105,
         "Funny offset in AIFF SSND chunk"},
        {"AIFC funny offset", form("AIFC", {fver(), commfl(), ssnd(fx::pattern(80), 8, 4)}), 105,
         "Funny offset in AIFC SSND chunk"},
        {"silly size before SSND",
         form("AIFF", {comm(), chunkbe("COMT", Bytes().zeros(102401)), data()}), 105,
         "Silly size for unknown AIFF chunk"},
        {"silly size after SSND",
         form("AIFF", {comm(), data(), chunkbe("COMT", Bytes().zeros(102401))}), 105,
         "Silly size for unknown AIFF chunk"},
        {"AIFC silly size",
         form("AIFC", {fver(), commfl(), chunkbe("junk", Bytes().zeros(102401)), data()}), 105,
         "Silly size for unknown AIFC chunk"},
        {"no COMM", form("AIFF", {data()}), 105, "AIFF format error: no COMM chunk found"},
        {"no SSND", form("AIFF", {comm()}), 105, "AIFF format error: no SSND chunk found"},
        {"AIFC no COMM", form("AIFC", {fver(), data()}), 105,
         "AIFC format error: no COMM chunk found"},
        {"AIFC no SSND", form("AIFC", {fver(), commfl()}), 105,
         "AIFC format error: no SSND chunk found"},
        {"AIFC no FVER", form("AIFC", {commfl(), data(80)}), 105,
         "AIFC format error: no FVER chunk found"},
        {"APPL below 4", form("AIFF", {comm(), chunkbe("APPL", Bytes().text("sf")), data()}), 102,
         "read error (or file too short) reading AIFF header"},
        {"two sfif areas", form("AIFF", {comm(), sfif, sfif, data()}), 102,
         "read error (or file too short) reading AIFF header"},
        {"PEAK before COMM",
         form("AIFF", {chunkbe("PEAK", Bytes().be32(1).be32(0).zeros(16)), comm(), data()}), 105,
         "AIFF format error: PEAK chunk before COMM chunk"},
        {"no channels", form("AIFF", {comm(0), data()}), 105,
         "AIFF format error: COMM chunk gives no channels"},
        {"AIFC no channels",
         form("AIFC", {fver(), chunkbe("COMM", commc(0, 1, 16, 8000, "NONE")), data()}), 105,
         "AIFC format error: COMM chunk gives no channels"},
    };
    for (auto& c : cases) {
        // Cleared for every row, so that a code left by the row before cannot pass for this one's.
        sferrcode = 0;
        Opened f(c.bytes, "t.aif");
        EXPECT_FALSE(f.ok()) << c.what;
        EXPECT_EQ(sferrcode, c.code) << c.what;
        EXPECT_EQ(err(), c.text) << c.what;
    }

    // the first checks of both readers, called as open would call them
    fx::TempDir dir;
    // These call a reader directly, which lets a file reach the reader of the other form type. The
    // images are 12 bytes long whatever size they claim, so the refusal has to come from those
    // first bytes.
    struct Head {
        Bytes bytes;
        int (*reader)(SfFile*);
        const char* text;
    } heads[] = {
        {Bytes().tag("FORX").be32(100).tag("AIFF"), sfreadaiff, "File is not an AIFF file"},
        {Bytes().tag("FORX").be32(100).tag("AIFC"), sfreadaifc, "File is not an AIFF file"},
        {Bytes().tag("FORM").be32(100).tag("AIFC"), sfreadaiff,
         "File does not include an AIFF form"},
        {Bytes().tag("FORM").be32(100).tag("AIFF"), sfreadaifc,
         "File does not include an AIFC form"},
        {Bytes().tag("FORM").be32(4).tag("AIFC"), sfreadaifc, "File data size is too small"},
    };
    for (auto& h : heads) {
        std::string path = dir.write("x.aif", h.bytes);
        // No Opened is involved, so the test sets up the SfFile itself: all zero but for the
        // handle, which it must also close.
        SfFile file{};
        platform::OpenFailure why;
        file.handle = platform::files().open(path.c_str(), false, &why);
        ASSERT_GE(file.handle, 0);
        // The readers return 1 on failure and leave the reason in sferrcode and the error text.
        EXPECT_EQ(h.reader(&file), 1);
        EXPECT_EQ(sferrcode, 105);
        EXPECT_EQ(err(), h.text);
        platform::files().close(file.handle);
    }
}

TEST(AiffReader, SsndOffsetAndStoredChunks) {
    // An offset of 4 moves the samples from 54 to 58, while datasize stays at the 40 sample bytes.
    // The same two numbers the other way round, 8 and 4, are among the refusals.
    Opened offset(form("AIFF", {comm(2, 10), ssnd(fx::pattern(40), 4, 8)}), "t.aif");
    ASSERT_TRUE(offset.ok()) << err();
    EXPECT_EQ(offset->dataoffset, 54 + 4);
    EXPECT_EQ(offset->datasize, 40);

    Bytes comt = Bytes().be16(1).be32(0).be16(0).be16(10).text("a fine tak");
    ASSERT_EQ(comt.size(), 20u);
    Bytes other = Bytes().text("odd");
    Opened kept(
        form("AIFF", {chunkbe("COMT", comt), comm(2, 10), data(40), chunkbe("COMT", comt),
                      chunkbe("APPL", Bytes().tag("abcd").add(other)), chunkbe("NAME", other)}),
        "t.aif");
    ASSERT_TRUE(kept.ok()) << err();
    // The leading COMT adds 8 + 20 = 28 bytes before COMM, and the reader must step over it.
    EXPECT_EQ(kept->dataoffset, 12 + 28 + 26 + 16);
    // The list holds what follows the sample data, in file order. The two COMT chunks are
    // identical, so the offset tells them apart: 12 + 28 + 26 + 56 + 8 is the body of the second
    // one, past the 56 bytes of SSND.
    StoredChunk* c = kept->chunklist;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tag, sftag("COMT"));
    EXPECT_EQ(c->size, 20u);
    EXPECT_EQ(c->offset, 12 + 28 + 26 + 56 + 8);
    EXPECT_EQ(std::vector<std::uint8_t>(c->body, c->body + 20), comt.v);
    ASSERT_NE(c = c->next, nullptr);
    EXPECT_EQ(c->tag, sftag("APPL")); // another signature: kept like any chunk, signature and all
    EXPECT_EQ(c->size, 7u);
    EXPECT_EQ(std::string(c->body, c->body + 7), "abcdodd");
    ASSERT_NE(c = c->next, nullptr);
    EXPECT_EQ(c->tag, sftag("NAME"));
    // The size is the chunk's own 3 bytes, without the pad byte that makes it even in the file.
    EXPECT_EQ(c->size, 3u);
    EXPECT_EQ(c->next, nullptr);
}

TEST(AiffReader, FormLargerThanTheFileAndDataShorterThanClaimed) {
    Bytes file = form("AIFF", {comm(2, 1000), data(400)});
    // Sizes are big-endian, so byte 4 is the top byte of the FORM size.
    file.v[4] = 0x7F; // FORM size far beyond the file
    Opened f(file, "t.aif");
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(f->datasize, 400); // the 100 frames present, not the 1000 claimed

    Bytes eight = form("AIFF", {comm(1, 500, 8), data(101)});
    Opened g(eight, "t.aif");
    ASSERT_TRUE(g.ok()) << err();
    // The 101 bytes present count double as 8-bit samples, giving 202. The pad byte after them is
    // not a sample: counting it would give 204.
    EXPECT_EQ(g->datasize, 202);
}

// Streaming writers put 0xFFFFFFFF in sizes they cannot know; the odd size must not wrap when it
// is rounded up to even.
TEST(AiffReader, UnknownSizesOfStreamingWriters) {
    struct Case {
        const char* what;
        bool form, ssnd;
    } cases[] = {{"SSND size", false, true}, {"FORM size", true, false}, {"both", true, true}};
    for (auto& c : cases) {
        Bytes file = form("AIFF", {comm(2, 100), data(400)});
        // Where the SSND size field lies: past the FORM header (12), the COMM chunk (26) and the
        // SSND tag (4).
        const std::size_t ssndsize = 12 + 26 + 4;
        if (c.form) file.v[4] = file.v[5] = file.v[6] = file.v[7] = 0xFF;
        if (c.ssnd)
            file.v[ssndsize] = file.v[ssndsize + 1] = file.v[ssndsize + 2] = file.v[ssndsize + 3] =
                0xFF;
        Opened f(file, "t.aif");
        ASSERT_TRUE(f.ok()) << c.what << ": " << err();
        EXPECT_EQ(f->datasize, 400) << c.what;
        EXPECT_EQ(f->dataoffset, 54) << c.what;
    }
}

// A chunk too short for its fixed fields gives none of them; its fields would come from the next
// chunk.
TEST(AiffReader, ChunksShorterThanTheirFields) {
    sferrcode = 0;
    // SSND needs 8 bytes for its two fields and gets 4. The complete SSND after it does not rescue
    // the file: the short one ends the reading.
    Opened s(form("AIFF", {comm(2, 10), chunkbe("SSND", Bytes().be32(0)), data(40)}), "t.aif");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(sferrcode, 105);
    EXPECT_EQ(err(), "AIFF SSND chunk too short for its offset and block size");
    Opened c(form("AIFC", {commfl(), fver(), chunkbe("SSND", Bytes()), data(80)}), "t.aifc");
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(err(), "AIFC SSND chunk too short for its offset and block size");

    // A short PEAK is treated more gently than a short SSND: peaks are optional, so the reader
    // warns on stderr, leaves peaks null and still finds the samples.
    for (const Bytes& peak : {Bytes(), Bytes().be32(1)}) { // empty, or a version alone
        ::testing::internal::CaptureStderr();
        Opened p(form("AIFF", {comm(2, 10), chunkbe("PEAK", peak), data(40)}), "t.aif");
        // The capture ends before the assertion below, which would otherwise leave the test with
        // stderr still captured.
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(p.ok()) << peak.size() << ": " << err();
        EXPECT_EQ(said, "\nPEAK chunk too short!") << peak.size();
        EXPECT_EQ(p->peaks, nullptr);
        EXPECT_EQ(p->datasize, 40);
    }
}

TEST(AiffReader, AifcFloatAndVersion) {
    Opened fl(form("AIFC", {commfl(16, "fl32"), data(80)}), "t.aifc");
    EXPECT_FALSE(fl.ok()); // no FVER
    // COMM may come before FVER; what counts is that both are there. The type fl32 with 16 bits in
    // COMM is accepted and read as 32-bit floats, hence frames of 8 bytes, whereas 24 bits with
    // FL32 is refused above.
    Opened g(form("AIFC", {commfl(16, "fl32"), fver(), data(80)}), "t.aifc");
    ASSERT_TRUE(g.ok()) << err();
    EXPECT_EQ(g->kind, 3);
    EXPECT_EQ(g->formattag, 3);
    EXPECT_EQ(g->samplebits, 32);
    EXPECT_EQ(g->blockalign, 8);
    EXPECT_EQ(g->datasize, 80);
    Opened none(form("AIFC", {fver(), chunkbe("COMM", commc(2, 10, 24, 8000, "NONE")), data(60)}),
                "t.aifc");
    ASSERT_TRUE(none.ok()) << err();
    // Uncompressed AIFC gives format tag 1, like plain AIFF; the float file above gives 3.
    EXPECT_EQ(none->formattag, 1);
    // an AIFF file needs no FVER, and one there is kept like any chunk after the data
    Opened aiff(form("AIFF", {comm(), data(), fver()}), "t.aif");
    ASSERT_TRUE(aiff.ok()) << err();
    ASSERT_NE(aiff->chunklist, nullptr);
    EXPECT_EQ(aiff->chunklist->tag, sftag("FVER"));
}

TEST(AiffReader, PeakAndPropertyArea) {
    // Version, time stamp, then a value and a frame position for each of the two channels. The
    // values are float bit patterns: 0x3F000000 is 0.5 and 0xBF400000 is -0.75.
    Bytes peak = Bytes().be32(1).be32(0x01020304).be32(0x3F000000).be32(7).be32(0xBF400000).be32(9);
    Bytes file = form("AIFF", {comm(2, 10), chunkbe("PEAK", peak),
                               chunkbe("APPL", Bytes().tag("sfif").add(fx::proparea(
                                                   fx::propentry("name", Bytes().text("x")), 33))),
                               data(40)});
    Opened f(file, "t.aif");
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(f->peaktime, 0x01020304u);
    // Points at the first channel's entry: past the chunk header (8), and the version and time
    // stamp (8).
    EXPECT_EQ(f->peakpos, 12 + 26 + 8 + 8);
    EXPECT_EQ(f->peaks[0].value, 0.5f);
    EXPECT_EQ(f->peaks[0].position, 7u);
    EXPECT_EQ(f->peaks[1].value, -0.75f);
    EXPECT_EQ(f->propsize, 33);
    // Past the APPL header (8) and the sfif signature (4), so at the property text itself.
    EXPECT_EQ(f->proppos, 12 + 26 + 32 + 12);
    char buf[4];
    EXPECT_EQ(sfreadprop(f.fd(), "name", buf, 4), 1);
    EXPECT_EQ(buf[0], 'x');
    // The 33 bytes of properties count as 34 here, since the odd chunk body of 37 bytes is padded
    // to 38; propsize above leaves the pad out.
    EXPECT_EQ(f->dataoffset, 12 + 26 + 32 + 8 + 4 + 34 + 16);

    ::testing::internal::CaptureStderr();
    Opened v2(form("AIFF", {comm(2, 10), chunkbe("PEAK", Bytes().be32(2).zeros(20)), data(40)}),
              "t.aif");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nunknown PEAK version!");
    ASSERT_TRUE(v2.ok()) << err();
    // An unknown version is handled like a short chunk: a warning, no peaks, and the file still
    // opens.
    EXPECT_EQ(v2->peaks, nullptr);
}

TEST(AiffReader, EveryTruncationFailsCleanlyOrOpens) {
    Bytes full =
        form("AIFC", {fver(), commfl(32, "FL32", 4), chunkbe("PEAK", Bytes().be32(1).zeros(20)),
                      chunkbe("APPL", Bytes().tag("sfif").text("A\n01\n\n")), data(32),
                      chunkbe("COMT", Bytes().zeros(9))});
    // Cuts the file at every length from empty to complete. Which prefixes open is left free; one
    // that does may not claim more than the 32 bytes of samples in the whole file.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        Bytes prefix;
        prefix.raw(full.v.data(), n);
        Opened f(prefix, "t.aifc");
        if (f.ok()) {
            EXPECT_LE(f->datasize, 32) << n;
        }
    }
}

TEST(AiffFloats, SamplesOfEveryAiffKind) {
    struct Case {
        const char* what;
        Bytes file;
        std::vector<float> expect;
    } cases[] = {
        {"8-bit",
         form("AIFF", {comm(1, 3, 8), ssnd(Bytes().u8(0x80).u8(0x00).u8(0x7F))}),
         {float(-32768 / 32767.0), 0.0f, float(32512 / 32767.0)}},
        {"16-bit",
         form("AIFF", {comm(1, 2, 16), ssnd(Bytes().be16(32767).be16(0x8000))}),
         {1.0f, -1.000030517578125f}},
        {"20-bit",
         form("AIFF", {comm(1, 1, 20), ssnd(Bytes().u8(0x7F).u8(0xFF).u8(0xF0))}),
         {float(0x7FFFF000 / 2147483647.0)}},
        {"24-bit",
         form("AIFF",
              {comm(1, 2, 24), ssnd(Bytes().u8(0x7F).u8(0xFF).u8(0xFF).u8(0x80).u8(0).u8(0))}),
         {0.99999988079071045f, -1.0f}},
        {"32-bit", form("AIFF", {comm(1, 1, 32), ssnd(Bytes().be32(2147483647))}), {1.0f}},
        {"AIFC float",
         form("AIFC", {fver(), chunkbe("COMM", commc(1, 2, 32, 48000, "FL32")),
                       ssnd(Bytes().be32(0x3FC00000).be32(0xC0E80000))}),
         {1.5f, -7.25f}},
    };
    for (auto& c : cases) {
        fx::TempDir dir;
        std::string path = dir.write("t.aif", c.file);
        int fd = sndopenfile(path.c_str(), 1, 0);
        ASSERT_GE(fd, 4000) << c.what << ": " << err();
        std::vector<float> got(16);
        // Asking for 16 samples, more than any row holds, shows up a read past the data as well as
        // a short one. The max turns a negative error return into an empty vector instead of a
        // huge size.
        got.resize(std::max(0, sndreadfloats(got.data(), 16, fd, 0)));
        EXPECT_EQ(got, c.expect) << c.what;
        // The size is in samples, so the 8-bit row gives 3 although its datasize is counted at
        // double width.
        EXPECT_EQ(sndgetsize(fd), int(c.expect.size())) << c.what;
        SndProps p{};
        EXPECT_EQ(sndreadheader(fd, &p), 1) << c.what;
        // The comparison needs std::string, as two char pointers would compare addresses and not
        // text.
        EXPECT_EQ(p.headerformat, c.what == std::string("AIFC float") ? 3 : 2) << c.what;
        sndclosefile(fd);
    }
}
