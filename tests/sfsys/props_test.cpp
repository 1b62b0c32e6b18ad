// Standard and extended soundfile properties, their area in the file, and the record accessors.
#include "sfhelp.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

using fx::Bytes;
using fx::chunk;
using fx::err;
using fx::fmtbody;
using fx::Opened;
using fx::propentry;
using fx::riff;

namespace {

// A 16-bit stereo WAVE whose property area holds text and is filled up to size bytes.
Bytes propwave(const std::string& text, std::size_t size = 64) {
    // The data chunk comes last with 16 bytes after its 8-byte header, so the property area ends
    // 24 bytes before the end of the file. UsedSpaceRule finds the area by that distance.
    return riff({fx::fmt16(), fx::sfiflist(fx::proparea(text, size)), fx::data(16)});
}

// The returned count sets the string's length, so zero bytes inside a value survive. "<fail>"
// keeps a missing property apart from an empty one.
std::string readstr(int fd, const char* name) {
    char buf[256];
    int n = sfreadprop(fd, name, buf, sizeof buf);
    return n < 0 ? "<fail>" : std::string(buf, n);
}

} // namespace

TEST(StandardProps, CopyTheLowBytesOfTheValue) {
    // The two low bytes of 0x0102 differ, which makes their order visible in the buffer. One frame
    // is 258 * 2 = 516 bytes, so the data holds two whole frames.
    Opened f(riff({chunk("fmt ", fmtbody(1, 0x0102, 96000, 16)), fx::data(0x0102 * 4)}));
    ASSERT_TRUE(f.ok()) << err();
    // The 0xEE filling shows which bytes a read leaves alone.
    unsigned char buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(sfreadprop(f.fd(), "channels", buf, 2), 2);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x01);
    EXPECT_EQ(buf[2], 0xEE);
    // A buffer larger than the value gets only the value's four bytes; buf[4] keeps its filling.
    EXPECT_EQ(sfreadprop(f.fd(), "channels", buf, 8), 4);
    EXPECT_EQ(buf[2], 0x00);
    EXPECT_EQ(buf[4], 0xEE);
    EXPECT_EQ(sfreadprop(f.fd(), "channels", buf, 0), 0);
    std::int32_t rate = 0;
    EXPECT_EQ(sfreadprop(f.fd(), "sample rate", &rate, 4), 4);
    EXPECT_EQ(rate, 96000);
}

TEST(StandardProps, SampleTypeFromTheFormat) {
    // The code depends on both the valid bits and the bytes each sample takes up. A block align of
    // 6 over two channels gives 3 bytes a sample, so the plain "20 in 24" format must get the same
    // code as its extensible form. Pairs without a code of their own, such as 18 in 24 and 20 in
    // 32, share 7.
    struct Case {
        const char* what;
        Bytes fmt;
        int type;
    } cases[] = {
        {"8-bit", chunk("fmt ", fmtbody(1, 1, 8000, 8)), 0},
        {"16-bit", chunk("fmt ", fmtbody(1, 2, 44100, 16)), 0},
        {"24-bit", chunk("fmt ", fmtbody(1, 2, 44100, 24)), 4},
        {"20 in 24", chunk("fmt ", fmtbody(1, 2, 44100, 20, 6)), 6},
        {"extensible 20 in 24", chunk("fmt ", fx::fmtextbody(2, 44100, 24, 20, 3, fx::guid_pcm)),
         6},
        {"18 in 24", chunk("fmt ", fmtbody(1, 1, 44100, 18, 3)), 7},
        {"24 in 32", chunk("fmt ", fx::fmtextbody(2, 44100, 32, 24, 3, fx::guid_pcm)), 5},
        {"20 in 32", chunk("fmt ", fx::fmtextbody(2, 44100, 32, 20, 3, fx::guid_pcm)), 7},
        {"32-bit integer", chunk("fmt ", fmtbody(1, 2, 44100, 32)), 3},
        {"float", chunk("fmt ", fmtbody(3, 2, 44100, 32)), 1},
        {"extensible float", chunk("fmt ", fx::fmtextbody(2, 44100, 32, 32, 3, fx::guid_float)), 1},
        {"B-format float", chunk("fmt ", fx::fmtextbody(4, 44100, 32, 32, 0, fx::guid_bfloat)), 1},
        {"B-format 32-bit integer",
         chunk("fmt ", fx::fmtextbody(4, 44100, 32, 32, 0, fx::guid_bpcm)), 3},
    };
    for (auto& c : cases) {
        // 48 bytes is a whole number of frames for every format in the table, whose frame sizes
        // are 1, 3, 4, 6, 8 and 16 bytes.
        Opened f(riff({c.fmt, fx::data(48)}));
        ASSERT_TRUE(f.ok()) << c.what << ": " << err();
        std::int32_t type = -1;
        EXPECT_EQ(sfreadprop(f.fd(), "sample type", &type, 4), 4);
        EXPECT_EQ(type, c.type) << c.what;
    }
}

TEST(ExtendedProps, ReadFromTheArea) {
    // An entry is a name line followed by a value line with two hex digits for each byte. The
    // "lower" entry is spelled out by hand so that lower-case digits are parsed too.
    std::string text = propentry("name", Bytes().text("take one")) + "lower\n0a0bff\n" +
                       propentry("dup", Bytes().text("first")) +
                       propentry("dup", Bytes().text("second")) + propentry("empty", Bytes());
    Opened f(propwave(text, 128));
    ASSERT_TRUE(f.ok()) << err();
    // Only the entries count as used, not the filling up to 128 bytes.
    EXPECT_EQ(f->propused, std::int32_t(text.size()));
    EXPECT_EQ(readstr(f.fd(), "name"), "take one");
    EXPECT_EQ(readstr(f.fd(), "lower"), "\x0a\x0b\xff");
    // With duplicate names, the lookup returns the first entry.
    EXPECT_EQ(readstr(f.fd(), "dup"), "first");
    EXPECT_EQ(readstr(f.fd(), "empty"), "");
    char small[3];
    // A value longer than the buffer is cut to the buffer's size, and the result is the number of
    // bytes copied, not the full length.
    EXPECT_EQ(sfreadprop(f.fd(), "name", small, 3), 3);
    EXPECT_EQ(std::string(small, 3), "tak");

    // Cleared so that the 105 checked below must come from this lookup.
    sferrcode = 0;
    EXPECT_EQ(readstr(f.fd(), "Name"), "<fail>"); // names are case-sensitive
    EXPECT_EQ(sferrcode, 105);
    EXPECT_EQ(err(), "Property not defined in file");
}

TEST(ExtendedProps, ParsingStopsAtTheFirstDamagedEntry) {
    // The size decides where the area ends in relation to the text. The entry for "a" takes 5
    // bytes and "bb\n0102" takes 7, so an area of 12 ends right after the last digit, with no line
    // feed to finish the second entry. Entries read before the damage are kept, and the file still
    // opens.
    struct Case {
        const char* what;
        std::string text;
        std::size_t size;
        std::vector<std::string> names;
    } cases[] = {
        {"only line feeds", "", 64, {}},
        {"odd digit count first", "a\n123\n" + propentry("b", Bytes().u8(1)), 64, {}},
        {"second entry cut by the end", propentry("a", Bytes().u8(1)) + "bb\n0102", 12, {"a"}},
        {"name without its value line", propentry("a", Bytes().u8(1)) + "bb", 8, {"a"}},
        {"empty line ends the entries",
         propentry("a", Bytes()) + "\n" + propentry("b", Bytes()),
         64,
         {"a"}},
        {"other characters count 0", "x\nZ1\n", 5, {"x"}},
    };
    for (auto& c : cases) {
        Opened f(propwave(c.text, c.size));
        ASSERT_TRUE(f.ok()) << c.what << ": " << err();
        std::vector<std::string> names;
        // The list keeps the order of the entries in the area, so this comparison checks order as
        // well as content.
        for (SfProp* p = f->proplist; p; p = p->next) names.push_back(p->name);
        EXPECT_EQ(names, c.names) << c.what;
    }
    Opened z(propwave("x\nZ1\n", 5));
    // Z counts as 0 and 1 as 1, so the pair Z1 yields the single byte 0x01.
    EXPECT_EQ(readstr(z.fd(), "x"), "\x01");
}

TEST(ExtendedProps, WithoutAnAreaReadsAndWritesFail) {
    // Opened in mode 1, because in a read-only file the write would stop at error 137 before the
    // missing area was noticed.
    Opened f(riff({fx::fmt16(), fx::data(16)}), "t.wav", 1);
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(readstr(f.fd(), "DATE"), "<fail>");
    EXPECT_EQ(sferrcode, 105);
    EXPECT_EQ(err(), "Property not defined in file");
    EXPECT_EQ(sfwriteprop(f.fd(), "DATE", "abcd", 4), -1);
    EXPECT_EQ(sferrcode, 100);
    EXPECT_EQ(err(), "No property chunk in this .wav file");
}

TEST(ExtendedProps, WriteChecksInOrder) {
    // two and rate match the file, while three and other do not. type is 0, the code a 16-bit file
    // already has, so "sample type" is refused even when the value would not change.
    std::uint32_t two = 2, three = 3, rate = 44100, other = 48000, type = 0;
    struct Case {
        const char* what;
        int mode;
        const char* name;
        const void* data;
        int size;
        int code;
        const char* text;
    } cases[] = {
        {"read-only", 0, "channels", &two, 4, 137, "can't set property in a read-only file"},
        {"read-only extended", 0, "x", "v", 1, 137, "can't set property in a read-only file"},
        {"channels size", 1, "channels", &two, 2, 115, "Bad size for standard property"},
        {"channels value", 1, "channels", &three, 4, 116, "not allowed to alter existing property"},
        {"rate size", 1, "sample rate", &rate, 8, 114, "Bad size for standard property"},
        {"rate value", 1, "sample rate", &other, 4, 116, "not allowed to alter existing property"},
        {"sample type", 1, "sample type", &type, 4, 116, "not allowed to alter existing property"},
        {"empty name", 1, "", "v", 1, 105, "illegal property name: empty or holding a line feed"},
        {"line feed in name", 1, "a\nb", "v", 1, 105,
         "illegal property name: empty or holding a line feed"},
    };
    // Each case gets a fresh file, so no change flag or property can carry over from the case
    // before.
    for (auto& c : cases) {
        Opened f(propwave(""), "t.wav", c.mode);
        ASSERT_TRUE(f.ok()) << err();
        sferrcode = 0;
        EXPECT_EQ(sfwriteprop(f.fd(), c.name, c.data, c.size), -1) << c.what;
        EXPECT_EQ(sferrcode, c.code) << c.what;
        EXPECT_EQ(err(), c.text) << c.what;
        // A refused write must leave the record untouched: nothing added to the list and neither
        // change flag set.
        EXPECT_EQ(f->proplist, nullptr) << c.what;
        EXPECT_EQ(f->propschanged, 0) << c.what;
        EXPECT_EQ(f->datachanged, 0) << c.what;
    }

    Opened f(propwave(""), "t.wav", 1);
    // Restating the value the file already has is accepted. It sets datachanged rather than
    // propschanged, because no entry is added to the property list.
    EXPECT_EQ(sfwriteprop(f.fd(), "channels", &two, 4), 0);
    EXPECT_EQ(f->datachanged, 1);
    EXPECT_EQ(f->propschanged, 0);
    EXPECT_EQ(sfwriteprop(f.fd(), "sample rate", &rate, 4), 0);
}

TEST(ExtendedProps, UsedSpaceRule) {
    // An empty 64-byte area: a 5-byte name with a 4-byte value takes 15 bytes.
    Opened f(propwave("", 64), "t.wav", 1);
    ASSERT_TRUE(f.ok()) << err();
    EXPECT_EQ(f->propused, 0);
    EXPECT_EQ(sfwriteprop(f.fd(), "fives", "abcd", 4), 0);
    // The name takes 5 bytes, its line feed 1, the four value bytes 8 hex digits and the closing
    // line feed 1, which makes 15.
    EXPECT_EQ(f->propused, 15);
    // 49 bytes left: a 1-byte name takes 3 + 2n, so n = 23 fits exactly and 24 does not.
    std::string v23(23, 'x'), v24(24, 'x');
    sferrcode = 0;
    // 24 bytes would need 3 + 48 = 51 of the 49 left. The refusal must not alter propused, or the
    // exact fit tried next would fail.
    EXPECT_EQ(sfwriteprop(f.fd(), "n", v24.data(), 24), -1);
    EXPECT_EQ(sferrcode, 100);
    EXPECT_EQ(err(), "No space in extended properties for new property data");
    EXPECT_EQ(f->propused, 15);
    // 3 + 46 = 49 bytes, which brings the used count to the full 64.
    EXPECT_EQ(sfwriteprop(f.fd(), "n", v23.data(), 23), 0);
    EXPECT_EQ(f->propused, 64);
    // Closing still succeeds although there is no room left for DATE.
    EXPECT_EQ(f.close(), 0);

    // Written with no line feed after the last entry: the area is exactly full.
    auto bytes = fx::readall(f.path());
    std::string expect = propentry("fives", Bytes().text("abcd")) +
                         propentry("n", Bytes().text(v23)); // DATE did not fit: none stored
    // Counting back from the end of the file: 16 data bytes, the 8-byte data header, then the
    // 64-byte area.
    std::string area(bytes.end() - 16 - 8 - 64, bytes.end() - 16 - 8);
    EXPECT_EQ(area, expect);
}

TEST(ExtendedProps, ReplaceNeedsTheGrowthToFit) {
    // Growing the value from 4 to 8 bytes adds 8 hex digits, taking the entry from 13 to 21 bytes.
    // 7 spare bytes are one too few and 8 are just enough.
    for (int spare : {7, 8}) {
        std::string text = propentry("val", Bytes().text("abcd")); // 13 bytes
        Opened f(propwave(text, text.size() + spare), "t.wav", 1);
        ASSERT_TRUE(f.ok()) << err();
        int r = sfwriteprop(f.fd(), "val", "abcdefgh", 8);
        if (spare == 7) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(sferrcode, 100);
            EXPECT_EQ(err(), "No space in extended properties for bigger property data");
            // A replacement that does not fit leaves the old value readable and the used count as
            // it was.
            EXPECT_EQ(readstr(f.fd(), "val"), "abcd");
            EXPECT_EQ(f->propused, 13);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(f->propused, 21);
            EXPECT_EQ(readstr(f.fd(), "val"), "abcdefgh");
        }
        // Shrinking works after either outcome and gives the space back: 3 name bytes, 2 digits
        // and 2 line feeds make 7.
        EXPECT_EQ(sfwriteprop(f.fd(), "val", "a", 1), 0);
        EXPECT_EQ(f->propused, 7);
    }
}

TEST(ExtendedProps, RoundTripKeepsEveryOtherByte) {
    std::string text = propentry("dup", Bytes().text("one")) +
                       propentry("dup", Bytes().text("two")) +
                       propentry("keep", Bytes().text("kept"));
    Bytes file = riff({fx::fmt16(), chunk("PEAK", fx::peakbody(1, 1, {{0.5f, 1}, {0.5f, 2}})),
                       fx::sfiflist(fx::proparea(text, 200)), fx::data(64)});
    Opened f(file, "t.wav", 1);
    ASSERT_TRUE(f.ok()) << err();
    // proppos and the PEAK stamp's offset are copied now because they are needed after the close,
    // when the record can no longer be asked.
    std::int32_t proppos = f->proppos;
    std::size_t stamp = std::size_t(f->peakpos) - 4; // the PEAK timestamp is renewed too
    ASSERT_EQ(sfwriteprop(f.fd(), "dup", "ONE!", 4), 0);
    // The value holds a zero byte, so it depends on the length passed and not on a terminator.
    ASSERT_EQ(sfwriteprop(f.fd(), "new", "\x00\x01\xfe", 3), 0);
    // Taken after the property writes and just before the close, which is where DATE is stored.
    // Together with the clock read after reopening, it brackets the stored time.
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(f.close(), 0);

    auto after = fx::readall(f.path());
    // The area is rewritten in place at its full 200 bytes, so neither the file's length nor the
    // offsets of later chunks may change.
    ASSERT_EQ(after.size(), file.size());
    // Two ranges are left out of the comparison: the 200 bytes of the area and the 4 bytes of the
    // PEAK timestamp.
    for (std::size_t i = 0; i < after.size(); ++i)
        if ((i < std::size_t(proppos) || i >= std::size_t(proppos) + 200) &&
            (i < stamp || i >= stamp + 4)) {
            ASSERT_EQ(after[i], file.v[i]) << "byte " << i;
        }

    int fd = sfopenfile(f.path().c_str(), 0);
    ASSERT_GE(fd, 1000);
    SfFile* g = sfgetfile(fd);
    EXPECT_EQ(g->propsize, 200);
    EXPECT_EQ(g->proppos, proppos);
    std::vector<std::string> names;
    for (SfProp* p = g->proplist; p; p = p->next) names.push_back(p->name);
    // A replaced entry keeps its place, a new one goes to the end, and DATE follows because it is
    // added at the close.
    EXPECT_EQ(names, (std::vector<std::string>{"dup", "dup", "keep", "new", "DATE"}));
    EXPECT_EQ(readstr(fd, "dup"), "ONE!");
    EXPECT_EQ(g->proplist->next->length, 3); // the second "dup" is kept as it was
    EXPECT_EQ(readstr(fd, "keep"), "kept");
    EXPECT_EQ(readstr(fd, "new"), std::string("\x00\x01\xfe", 3));
    std::uint32_t date = 0;
    EXPECT_EQ(sfreadprop(fd, "DATE", &date, 4), 4);
    EXPECT_GE(std::time_t(date), before);
    EXPECT_LE(std::time_t(date), std::time(nullptr));
    EXPECT_EQ(sfclosefile(fd), 0);
}

TEST(ExtendedProps, RestatingTheFormatStampsTheDate) {
    // The area starts empty and no extended property is written. Setting "channels" to its present
    // value is therefore the only thing that can make the close store a DATE.
    Opened f(propwave(""), "t.wav", 1);
    std::uint32_t two = 2;
    ASSERT_EQ(sfwriteprop(f.fd(), "channels", &two, 4), 0);
    ASSERT_EQ(f.close(), 0);
    int fd = sfopenfile(f.path().c_str(), 0);
    std::uint32_t date = 0;
    EXPECT_EQ(sfreadprop(fd, "DATE", &date, 4), 4);
    EXPECT_GT(date, 0u);
    sfclosefile(fd);
}

namespace {
// Fails every write with an I/O error.
struct FailingWrite : platform::FileServices {
    // Only write is replaced. The other calls keep their normal behaviour, so the close can get
    // past its other steps and fail on the area alone.
    long write(int, const void*, std::size_t) override {
        errno = EIO;
        return -1;
    }
};
} // namespace

TEST(ExtendedProps, FailedAreaWriteFailsTheCloseButStillCloses) {
    Opened f(propwave(""), "t.wav", 1);
    // Read before the property is set. sfwriteprop changes only the record in memory, so after the
    // failed close the file must still equal this copy.
    auto before = fx::readall(f.path());
    ASSERT_EQ(sfwriteprop(f.fd(), "x", "y", 1), 0);
    int fd = f.fd();
    FailingWrite failing;
    // Installed only after the file is open and the property set, so the close is the only step
    // that meets the fault. It is removed straight afterwards because failing is a local object
    // and the services are shared.
    platform::setfiles(&failing);
    int r = f.close();
    platform::setfiles(nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(sferrcode, 103);
    EXPECT_EQ(err(), "Write error writing new property values");
    // The descriptor is released even though the close returned -1, so a caller has nothing left
    // to close again.
    EXPECT_EQ(sfgetfile(fd), nullptr);
    EXPECT_EQ(fx::readall(f.path()), before);
}

TEST(Accessors, PeaksFormatsAndMasks) {
    Opened plain(riff({fx::fmt16(), fx::data(16)}));
    // 24 valid bits in a 32-bit container give the valid mask 0xFFFFFF00 checked below. The first
    // peak is the largest in size but negative, which matters for sfgetmaxamp.
    Opened peaks(
        riff({chunk("fmt ", fx::fmtextbody(4, 48000, 32, 24, 0x33, fx::guid_pcm)),
              chunk("PEAK", fx::peakbody(1, 77, {{-0.9f, 1}, {0.5f, 2}, {0.5f, 3}, {-0.1f, 4}})),
              fx::data(64)}));
    Opened negative(riff(
        {fx::fmt16(), chunk("PEAK", fx::peakbody(1, 5, {{-0.5f, 1}, {-0.25f, 2}})), fx::data(16)}));
    Opened bformat(
        riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)), fx::data(32)}));
    ASSERT_TRUE(plain.ok() && peaks.ok() && negative.ok() && bformat.ok()) << err();

    PeakEntry e[4] = {};
    // Starts at 99 so that the 0 expected for a file without peaks must have been stored by the
    // call.
    std::uint32_t stamp = 99;
    // The results are 0 for no PEAK data, 1 for peaks delivered and -1 for an error.
    EXPECT_EQ(sfreadpeaks(plain.fd(), 2, e, &stamp), 0);
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(sfreadpeaks(peaks.fd(), 4, e, &stamp), 1);
    EXPECT_EQ(stamp, 77u);
    EXPECT_EQ(e[0].value, -0.9f);
    EXPECT_EQ(e[3].position, 4u);
    // The file has four channels, so a request for five entries is refused.
    EXPECT_EQ(sfreadpeaks(peaks.fd(), 5, e, &stamp), -1);
    EXPECT_EQ(sferrcode, 116);

    int out = -1;
    EXPECT_EQ(sfgetformat(plain.fd(), &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(sfgetformat(peaks.fd(), &out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(sfgetformat(5555, nullptr), 0); // checked before the descriptor
    EXPECT_EQ(sfgetchanmask(peaks.fd()), 0x33);
    EXPECT_EQ(sfgetchanmask(plain.fd()), 0);
    EXPECT_EQ(sfgetvalidmask(peaks.fd()), int(0xFFFFFF00));
    // With every bit valid the mask is -1, so -1 cannot also signal an error here. For a bad
    // descriptor this call returns 0 instead, unlike its neighbours.
    EXPECT_EQ(sfgetvalidmask(plain.fd()), -1);
    EXPECT_EQ(sfgetchanformat(peaks.fd(), &out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(sfgetchanformat(bformat.fd(), &out), 0);
    EXPECT_EQ(out, 6);
    EXPECT_EQ(sfgetchanformat(plain.fd(), nullptr), -1);

    float amp = -1;
    EXPECT_EQ(sfgetmaxamp(plain.fd(), &amp), 0);
    EXPECT_EQ(sfgetmaxamp(peaks.fd(), &amp), 1);
    // The maximum is taken over signed values, not magnitudes: -0.9 loses to 0.5.
    EXPECT_EQ(amp, 0.5f);
    EXPECT_EQ(sfgetmaxamp(negative.fd(), &amp), 1);
    EXPECT_EQ(amp, 0.0f); // never negative
}

TEST(Accessors, BadDescriptorFailsEveryCall) {
    char buf[4];
    int out;
    float amp;
    PeakEntry e[1];
    std::uint32_t stamp;
    // None of these numbers refers to an open file. The output variables are left unset on
    // purpose, as only the return values are checked.
    for (int bad : {999, 1999, 2000}) {
        sferrcode = 0;
        EXPECT_EQ(sfreadprop(bad, "channels", buf, 4), -1);
        EXPECT_EQ(sferrcode, 101);
        EXPECT_EQ(err(), "soundfile descriptor does not refer to an open soundfile");
        EXPECT_EQ(sfwriteprop(bad, "x", "y", 1), -1);
        EXPECT_EQ(sfreadpeaks(bad, 1, e, &stamp), -1);
        EXPECT_EQ(sfgetformat(bad, &out), -1);
        EXPECT_EQ(sfgetchanmask(bad), -1);
        // 0 is the error value here, since -1 is a valid mask.
        EXPECT_EQ(sfgetvalidmask(bad), 0);
        EXPECT_EQ(sfgetchanformat(bad, &out), -1);
        EXPECT_EQ(sfgetmaxamp(bad, &amp), -1);
    }
}
