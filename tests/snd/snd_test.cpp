// The snd layer: its descriptor table, open and close, and the header-property reader.
#include "sfhelp.h"

#include "snd/sndint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

using fx::Bytes;
using fx::chunk;
using fx::err;
using fx::fmtbody;
using fx::propentry;
using fx::riff;

namespace {

// Writes a file into a scratch folder and opens it through snd, read-only.
class SndOpened {
  public:
    // A failed open is not reported here: fd_ then holds a negative value, so tests assert on fd()
    // before going further.
    explicit SndOpened(const Bytes& bytes, const char* name = "t.wav") {
        path_ = dir_.write(name, bytes);
        fd_ = sndopenfile(path_.c_str(), 1, 0);
    }
    // The destructor body runs before the members are destroyed, so the descriptor is closed while
    // the scratch folder still exists. A failed open has nothing to close and is skipped, which
    // also keeps sndclosefile from replacing the error code of that open.
    ~SndOpened() {
        if (fd_ >= 0) sndclosefile(fd_);
    }
    int fd() const { return fd_; }

  private:
    fx::TempDir dir_;
    std::string path_;
    int fd_;
};

Bytes fourbytes(std::uint32_t v) { return Bytes().le32(v); }
Bytes floatbytes(float f) { return Bytes().f32le(f); }

// A float WAVE of the given channels whose property area holds the entries.
Bytes floatwave(const std::string& props, std::uint16_t channels = 1) {
    // Tag 3 with 32 bits makes this a float file, the kind in which sndreadheader looks for
    // analysis and envelope properties. The property list goes before the data, and the data grows
    // with the channel count: 16 for mono, 32 for stereo.
    return riff({chunk("fmt ", fmtbody(3, channels, 44100, 32)),
                 fx::sfiflist(fx::proparea(props, 512)), fx::data(channels * 16)});
}

// The five properties shared by analysis, transposition, pitch and formant files. Tests append
// flag entries to this string to turn a plain analysis file (type 1) into one of the others.
std::string analysis(float arate = 86.1f) {
    return propentry("original sampsize", fourbytes(16)) +
           propentry("original sample rate", fourbytes(44100)) +
           propentry("arate", floatbytes(arate)) + propentry("analwinlen", fourbytes(1024)) +
           propentry("decfactor", fourbytes(8));
}

} // namespace

// Three kinds of bad close are told apart below: a descriptor already closed, one outside the
// table, and one inside it that was not opened.
TEST(SndTable, DescriptorsStartAt4000AndReuseTheLowestSlot) {
    fx::TempDir dir;
    std::string path = dir.write("a.wav", fx::simplewave());
    int a = sndopenfile(path.c_str(), 1, 0);
    int b = sndopenfile(path.c_str(), 1, 0);
    EXPECT_EQ(a, 4000) << err();
    EXPECT_EQ(b, 4001);
    EXPECT_EQ(sndclosefile(a), 0);
    // Slot 0 is free while slot 1 is still held by b, so the next open must give 4000 again and
    // not 4002.
    EXPECT_EQ(sndopenfile(path.c_str(), 1, 0), 4000);
    EXPECT_EQ(sndclosefile(4000), 0);
    EXPECT_EQ(sndclosefile(b), 0);

    // A second close of the same descriptor must fail with 101, because 4001 is still a valid
    // number whose slot is empty.
    EXPECT_EQ(sndclosefile(b), -1);
    EXPECT_EQ(sferrcode, 101);
    EXPECT_EQ(err(), "sndfile is not open (bad sndfd)");
    // The values just below and just past the table of 1000 slots (4000 to 4999), and 1000, which
    // belongs to the sf layer's own range.
    for (int bad : {3999, 5000, 1000}) {
        // Cleared on each pass, so that a 120 left by the previous value cannot satisfy the check.
        sferrcode = 0;
        EXPECT_EQ(sndclosefile(bad), -1) << bad;
        EXPECT_EQ(sferrcode, 120);
        EXPECT_EQ(err(), "sfd is not in valid range");
    }
    EXPECT_EQ(sndclosefile(4005), -1);
    EXPECT_EQ(sferrcode, 101);
}

TEST(SndTable, TheThousandAndFirstOpenFails) {
    fx::TempDir dir;
    std::string path = dir.write("a.wav", fx::simplewave());
    // Expects an empty table at the start, since the descriptors must come out in order from 4000
    // to 4999. A descriptor left open by an earlier test would break the sequence.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(sndopenfile(path.c_str(), 1, 0), 4000 + i) << err();
    EXPECT_EQ(sndopenfile(path.c_str(), 1, 0), -1);
    EXPECT_EQ(sferrcode, 104);
    EXPECT_EQ(err(), "Too many sndfiles are already open");
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(sndclosefile(4000 + i), 0);
    // nothing left open underneath either
    for (int sfd = 1000; sfd < 2000; ++sfd) ASSERT_EQ(sfgetfile(sfd), nullptr);
}

// Files opened, read and closed on two threads at once (renders of several files at once) each get
// a record of their own: no descriptor is handed out twice, and each reads its own file.
TEST(SndTable, TwoThreadsOpenReadAndCloseWithoutSharingARecord) {
    fx::TempDir dir;
    const std::string path = dir.write("a.wav", fx::simplewave());
    auto churn = [&path] {
        for (int i = 0; i < 300; ++i) {
            const int fd = sndopenfile(path.c_str(), 1, 0);
            if (fd < 4000) return false;
            float f[4];
            // The result is kept and judged after the close, so a short read still gives its
            // descriptor back and does not upset the final check.
            const bool mine = sndreadfloats(f, 4, fd, 0) == 4;
            if (sndclosefile(fd) != 0 || !mine) return false;
        }
        return true;
    };
    // The async policy forces a second thread. With the default policy the call could be deferred
    // until get(), and the two loops would then run one after the other.
    auto other = std::async(std::launch::async, churn);
    EXPECT_TRUE(churn());
    // get() waits for the other thread, so the table is looked at below when nobody is using it.
    EXPECT_TRUE(other.get());
    EXPECT_EQ(sndcheckfd(4000), -1); // all given back
}

TEST(SndOpen, FailuresUseNoSlot) {
    fx::TempDir dir;
    sferrcode = 0;
    EXPECT_EQ(sndopenfile(dir.file("missing.wav").c_str(), 1, 0), -1);
    EXPECT_EQ(sferrcode, 105);
    EXPECT_EQ(err(), "SFile not found");
    std::string path = dir.write("a.wav", fx::simplewave());
    int fd = sndopenfile(path.c_str(), 1, 0);
    // Getting 4000 here shows that the failed open did not keep the first slot.
    EXPECT_EQ(fd, 4000);
    sndclosefile(fd);
}

// The buffer holds a whole number of samples within 32768 bytes. Two-byte and four-byte samples
// divide it exactly; three-byte samples do not, so 10922 * 3 = 32766 is used. The container
// counts, not the valid bits: 20 bits in a 6-byte stereo frame takes 3 bytes a sample, and 24 bits
// in a 32-bit container takes 4.
TEST(SndOpen, BufferSizeFollowsTheSampleSize) {
    struct Case {
        Bytes fmt;
        int type, bufsize;
    } cases[] = {
        {chunk("fmt ", fmtbody(1, 2, 44100, 16)), 0, 32768},
        {chunk("fmt ", fmtbody(1, 2, 44100, 24)), 4, 32766},
        {chunk("fmt ", fmtbody(1, 2, 44100, 20, 6)), 6, 32766},
        {chunk("fmt ", fmtbody(3, 2, 44100, 32)), 1, 32768},
        {chunk("fmt ", fx::fmtextbody(2, 44100, 32, 24, 3, fx::guid_pcm)), 5, 32768},
    };
    for (auto& c : cases) {
        SndOpened f(riff({c.fmt, fx::data(48)}));
        // sndcheckfd turns a descriptor into a slot index or a negative value, and sndgetfile
        // wants that index, not the descriptor.
        int slot = sndcheckfd(f.fd());
        ASSERT_GE(slot, 0) << err();
        SndFile* s = sndgetfile(slot);
        EXPECT_EQ(s->sampletype, c.type);
        EXPECT_EQ(s->bufsize, c.bufsize);
        // State before the first read: nothing is buffered, yet the file is not at its end. An
        // empty buffer must therefore not be taken for end of file; atend says that separately.
        EXPECT_EQ(s->remaining, 0);
        EXPECT_EQ(s->cursor, s->buffer);
        EXPECT_FALSE(s->atend);
    }
}

TEST(SndHeader, OrdinaryFiles) {
    struct Case {
        const char* what;
        Bytes file;
        int rate, channels, sampleformat, headerformat, channelformat;
    } cases[] = {
        {"16-bit", fx::simplewave(2, 16, 64, 44100), 44100, 2, 1, 0, 0},
        {"B-format",
         riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)), fx::data(64)}),
         48000, 4, 1, 1, 6},
        {"5.1",
         riff({chunk("fmt ", fx::fmtextbody(6, 48000, 16, 16, 0x3F, fx::guid_pcm)), fx::data(96)}),
         48000, 6, 1, 1, 7},
        {"stereo mask",
         riff({chunk("fmt ", fx::fmtextbody(2, 48000, 16, 16, 3, fx::guid_pcm)), fx::data(64)}),
         48000, 2, 1, 1, 3},
        {"quad mask",
         riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0x33, fx::guid_pcm)), fx::data(64)}),
         48000, 4, 1, 1, 4},
        {"odd mask",
         riff({chunk("fmt ", fx::fmtextbody(2, 48000, 16, 16, 0x600, fx::guid_pcm)), fx::data(64)}),
         48000, 2, 1, 1, 8},
        {"no mask",
         riff({chunk("fmt ", fx::fmtextbody(1, 48000, 16, 16, 0, fx::guid_pcm)), fx::data(64)}),
         48000, 1, 1, 1, 1},
        {"every mask bit set", // a mask, not a failed look-up
         riff({chunk("fmt ", fx::fmtextbody(2, 48000, 16, 16, 0xFFFFFFFF, fx::guid_pcm)),
               fx::data(64)}),
         48000, 2, 1, 1, 8},
        {"float", riff({chunk("fmt ", fmtbody(3, 2, 96000, 32)), fx::data(64)}), 96000, 2, 2, 0, 0},
        {"32-bit integer", riff({chunk("fmt ", fmtbody(1, 1, 8000, 32)), fx::data(64)}), 8000, 1, 3,
         0, 0},
        {"24-bit", riff({chunk("fmt ", fmtbody(1, 1, 8000, 24)), fx::data(48)}), 8000, 1, 4, 0, 0},
    };
    for (auto& c : cases) {
        SndOpened f(c.file);
        ASSERT_GE(f.fd(), 4000) << c.what << ": " << err();
        SndProps p{};
        // An unlikely value, so that a field left alone can be told from one set to zero. The rest
        // of the record starts zeroed.
        p.origsamplesize = -7;
        EXPECT_EQ(sndreadheader(f.fd(), &p), 1) << c.what << ": " << sndhdrerrtext.load();
        EXPECT_EQ(p.samplerate, c.rate) << c.what;
        EXPECT_EQ(p.channels, c.channels) << c.what;
        EXPECT_EQ(p.filetype, 0) << c.what;
        // This numbering differs from SndFile::sampletype: 16-bit is 1 here and 0 there, float is
        // 2 here and 1 there.
        EXPECT_EQ(p.sampleformat, c.sampleformat) << c.what;
        EXPECT_EQ(p.headerformat, c.headerformat) << c.what;
        // A plain fmt chunk gives 0. With an extensible one the mask decides: 0 gives 1, 3 gives
        // 3, 0x33 gives 4, 0x3F gives 7 and other masks give 8, so 0x600 is not stereo despite its
        // two channels. The B-format GUID gives 6. A mask of all ones equals -1 as a signed 32-bit
        // number, the value sndgetchanmask returns on failure.
        EXPECT_EQ(p.channelformat, c.channelformat) << c.what;
        EXPECT_EQ(p.origsamplesize, -7) << c.what; // left as the caller had it
        EXPECT_EQ(p.envwindowsize, 0) << c.what;
    }
}

// Flags follow different rules. The transposition flag counts by being present, so a value of 0
// still gives type 3, while an envelope flag of 0 leaves an ordinary file. A pitch flag wins over
// a transposition flag when both are there.
TEST(SndHeader, AnalysisAndEnvelopeFiles) {
    struct Case {
        const char* what;
        std::string props;
        int channels;
        // The type is checked on failure too: a transposition file lacking its original channel
        // count returns 0 but still reports type 3, whereas an envelope without its window size
        // stays at 0.
        int result, filetype;
        const char* text; // nullptr: not looked at
    } cases[] = {
        {"analysis", analysis(), 1, 1, 1, nullptr},
        {"transposition",
         analysis() + propentry("is a transpos file", fourbytes(0)) +
             propentry("orig channels", fourbytes(2)),
         1, 1, 3, nullptr},
        {"transposition, 2 channels",
         analysis() + propentry("is a transpos file", fourbytes(0)) +
             propentry("orig channels", fourbytes(2)),
         2, 0, 3, "Channel count not equal to 1 in transposition file"},
        {"transposition without orig channels",
         analysis() + propentry("is a transpos file", fourbytes(1)), 1, 0, 3,
         "Failure to read original channel data from transposition file"},
        {"pitch",
         analysis() + propentry("is a pitch file", fourbytes(1)) +
             propentry("is a transpos file", fourbytes(1)) +
             propentry("orig channels", fourbytes(1)),
         1, 1, 4, nullptr},
        {"formant",
         analysis() + propentry("is a formant file", fourbytes(1)) +
             propentry("specenvcnt", fourbytes(40)) + propentry("orig channels", fourbytes(1)),
         1, 1, 2, nullptr},
        {"pitch flag with an empty value", // the flag's presence decides, not its length
         analysis() + propentry("is a pitch file", Bytes()) +
             propentry("orig channels", fourbytes(1)),
         1, 1, 4, nullptr},
        {"formant without size", analysis() + propentry("is a formant file", fourbytes(1)), 1, 0, 2,
         "Failure to read formant size in formant file"},
        {"arate 0.5 alone", propentry("arate", floatbytes(0.5f)), 2, 1, 0,
         "Error looking for envelope property"},
        {"arate 22050 alone", propentry("arate", floatbytes(22050.0f)), 2, 0, 0,
         "Failure to read decimation factor"},
        {"envelope",
         propentry("is an envelope", fourbytes(1)) + propentry("window size", fourbytes(512)), 1, 1,
         5, nullptr},
        {"envelope without window size", propentry("is an envelope", fourbytes(1)), 1, 0, 0,
         "Error reading window size in envelope file"},
        {"envelope flag 0", propentry("is an envelope", fourbytes(0)), 1, 1, 0, nullptr},
    };
    for (auto& c : cases) {
        SndOpened f(floatwave(c.props, static_cast<std::uint16_t>(c.channels)));
        ASSERT_GE(f.fd(), 4000) << c.what << ": " << err();
        SndProps p{};
        EXPECT_EQ(sndreadheader(f.fd(), &p), c.result) << c.what << ": " << sndhdrerrtext.load();
        EXPECT_EQ(p.filetype, c.filetype) << c.what;
        // Text does not imply failure: the row with arate 0.5 alone returns 1, as an ordinary
        // file, and still leaves a message.
        if (c.text) {
            EXPECT_STREQ(sndhdrerrtext.load(), c.text) << c.what;
        }
        // After a failure the remaining fields are not checked, as the reader may have stopped
        // before filling them.
        if (c.result != 1) continue;
        EXPECT_EQ(p.sampleformat, 2) << c.what;
        EXPECT_EQ(p.channelformat, 0) << c.what;
        if (c.filetype >= 1 && c.filetype <= 4) {
            EXPECT_EQ(p.origsamplesize, 16) << c.what;
            EXPECT_EQ(p.origsamplerate, 44100) << c.what;
            // Exact comparison works because the float is stored and read back without arithmetic.
            EXPECT_EQ(p.analysisrate, 86.1f) << c.what;
            EXPECT_EQ(p.windowlength, 1024) << c.what;
            EXPECT_EQ(p.decimation, 8) << c.what;
        }
        if (c.filetype >= 2 && c.filetype <= 4) {
            // Comes from the property, not from the fmt chunk: the transposition file itself is
            // mono, yet reports 2 original channels.
            EXPECT_EQ(p.origchannels, c.filetype == 3 ? 2 : 1);
        }
        if (c.filetype == 2) {
            EXPECT_EQ(p.formantsize, 40);
        }
        if (c.filetype == 5) {
            EXPECT_EQ(p.envwindowsize, 512);
        }
    }
}

// The same properties in a float file would give type 1. The empty text shows that no look-up
// failed on the way, as one does in the arate 0.5 case above.
TEST(SndHeader, SixteenBitFilesNeverLookForAnalysisProperties) {
    Bytes file = riff({chunk("fmt ", fmtbody(1, 2, 44100, 16)),
                       fx::sfiflist(fx::proparea(analysis(), 512)), fx::data(64)});
    SndOpened f(file);
    SndProps p{};
    EXPECT_EQ(sndreadheader(f.fd(), &p), 1);
    EXPECT_EQ(p.filetype, 0);
    EXPECT_EQ(p.sampleformat, 1);
    EXPECT_STREQ(sndhdrerrtext.load(), "");
}

TEST(SndHeader, BadDescriptorsAndNoRecord) {
    SndProps p{};
    EXPECT_EQ(sndreadheader(-1, &p), 0);
    EXPECT_STREQ(sndhdrerrtext.load(), "Bad Soundfile Handle");
    // 4007 is in range but not open, so it passes the handle check that stops -1 and fails at the
    // first thing read, the sample rate.
    EXPECT_EQ(sndreadheader(4007, &p), 0);
    EXPECT_STREQ(sndhdrerrtext.load(), "Failure to read sample rate");
    EXPECT_EQ(err(), "sndfile is not open (bad sndfd)");
    // With no record to fill, the call returns 0 before it tries the descriptor, and the message
    // of the previous call is cleared.
    EXPECT_EQ(sndreadheader(4007, nullptr), 0);
    EXPECT_STREQ(sndhdrerrtext.load(), "");
}

TEST(SndAccessors, PassThroughToTheSoundfile) {
    SndOpened f(riff({chunk("fmt ", fx::fmtextbody(2, 48000, 16, 16, 3, fx::guid_pcm)),
                      chunk("PEAK", fx::peakbody(1, 42, {{0.5f, 7}, {0.25f, 9}})), fx::data(64)}));
    PeakEntry e[2];
    std::uint32_t stamp = 0;
    // Entries are in channel order, so e[1] is the second channel's peak: 0.25 at position 9.
    EXPECT_EQ(sndreadpeaks(f.fd(), 2, e, &stamp), 1);
    EXPECT_EQ(stamp, 42u);
    EXPECT_EQ(e[1].value, 0.25f);
    EXPECT_EQ(e[1].position, 9u);
    int out = -1;
    EXPECT_EQ(sndgetformat(f.fd(), &out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(sndgetchanmask(f.fd()), 3);
    EXPECT_EQ(sndgetchanformat(f.fd(), &out), 0);
    EXPECT_EQ(out, 1);
    std::int32_t ch = 0;
    // The return value is the number of bytes read. The file has no property area, so "channels"
    // is answered from its format.
    EXPECT_EQ(sndreadprop(f.fd(), "channels", &ch, 4), 4);
    EXPECT_EQ(ch, 2);
    // One descriptor is outside the table and the other is inside but not open; the accessors give
    // -1 for both.
    for (int bad : {3999, 4999}) {
        EXPECT_EQ(sndreadpeaks(bad, 2, e, &stamp), -1);
        EXPECT_EQ(sndgetformat(bad, &out), -1);
        EXPECT_EQ(sndgetchanmask(bad), -1);
        EXPECT_EQ(sndgetchanformat(bad, &out), -1);
        EXPECT_EQ(sndreadprop(bad, "channels", &ch, 4), -1);
    }
}

namespace {
// At namespace scope because an atexit handler takes no arguments.
std::string exitdir;
// Runs between snd's exit routine and SFSYS's hook: both tables must be empty by now.
void checkclosed() {
    bool sndempty = sndcheckfd(4000) < 0 && sndcheckfd(4001) < 0;
    bool sfempty = sfgetfile(1000) == nullptr && sfgetfile(1001) == nullptr;
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up cannot hide the result.
    std::filesystem::remove_all(exitdir, ec);
    // _Exit ends the process at once, so the handlers still waiting do not run. Status 3 means a
    // table was not empty; 2 is used below for a failed open.
    std::_Exit(sndempty && sfempty ? 0 : 3);
}
} // namespace

TEST(SndExit, FilesLeftOpenAreClosedBeforeSfsysShutsDown) {
    // The block runs in a child process, so ending it and its open files do not touch the test
    // program's own tables.
    EXPECT_EXIT(
        {
            char tmpl[] = "/tmp/kelvaton-exit-XXXXXX";
            exitdir = mkdtemp(tmpl);
            std::string path = exitdir + "/a.wav";
            std::FILE* out = std::fopen(path.c_str(), "wb");
            auto bytes = fx::simplewave();
            std::fwrite(bytes.v.data(), 1, bytes.size(), out);
            std::fclose(out);
            std::atexit(checkclosed); // after SFSYS's hook, before snd's (first open below)
            int a = sndopenfile(path.c_str(), 1, 0);
            int b = sndopenfile(path.c_str(), 1, 1);
            if (a != 4000 || b != 4001) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
