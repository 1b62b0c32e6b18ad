// Files past 2 and 4 GiB: plain RIFF and AIFF, RF64, BW64 and Wave64, made sparse, read at their
// ends through SFSYS and snd with 64-bit positions, and their sizes rewritten at close.
#include "fuzz/seeds.h"
#include "longfiles.h"
#include "readfaults.h"
#include "sfhelp.h"

#include "snd/snd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fx::Bytes;
using fx::chunk;
using fx::LongForm;
using fx::LongLayout;

namespace {

constexpr std::int64_t gib = std::int64_t(1) << 30;

// Frames of 4-channel 16-bit data that make a data chunk of about this many bytes.
std::int64_t framesfor(std::int64_t bytes) { return bytes / 8; }

std::uint64_t le64at(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + std::size_t(i)];
    return v;
}
std::uint32_t le32at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
           (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint32_t be32at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// The first bytes of a file (its header) and the bytes from an offset on.
std::vector<std::uint8_t> bytesof(const std::string& path, std::int64_t from, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    const bool ok = fseeko(f, from, SEEK_SET) == 0 && std::fread(b.data(), 1, n, f) == n;
    std::fclose(f);
    return ok ? b : std::vector<std::uint8_t>{};
}

std::int64_t lengthof(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct Kind {
    const char* what;
    LongLayout layout;
    const char* name;
};

const Kind kinds[] = {
    {"3 GiB RIFF", {LongForm::riff, 4, 48000, framesfor(3 * gib), false, false, false}, "a.wav"},
    {"3 GiB RIFF with a JUNK placeholder",
     {LongForm::riff, 4, 48000, framesfor(3 * gib), true, false, false},
     "b.wav"},
    {"4.5 GiB RF64",
     {LongForm::rf64, 4, 48000, framesfor(9 * gib / 2), false, false, false},
     "c.rf64"},
    {"4.5 GiB RF64 with JUNK",
     {LongForm::rf64, 4, 48000, framesfor(9 * gib / 2), true, false, false},
     "d.wav"},
    {"4.5 GiB BW64 with chna and axml",
     {LongForm::bw64, 4, 48000, framesfor(9 * gib / 2), false, true, true},
     "e.bw64"},
    {"4.5 GiB Wave64",
     {LongForm::wave64, 4, 48000, framesfor(9 * gib / 2), false, false, true},
     "f.w64"},
    {"3 GiB AIFF", {LongForm::aiff, 4, 48000, framesfor(3 * gib), false, false, false}, "g.aif"},
};

} // namespace

// Each form opens read-only with its whole size; the last second reads back bit for bit after a
// 64-bit seek, through SFSYS and through snd; the 32-bit calls fail where their value cannot fit
// and leave the position alone; nothing is written.
TEST(LongFiles, OpenSizeAndTheLastSecondBitForBit) {
    fx::TempDir dir;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        const fx::LongFile lf = fx::makelong(dir, k.name, k.layout);
        ASSERT_FALSE(lf.path.empty());
        const auto before = bytesof(lf.path, 0, 256);

        const int fd = sfopenfile(lf.path.c_str(), 0);
        ASSERT_GE(fd, 1000) << fx::err();
        EXPECT_EQ(sfgetsize64(fd), lf.databytes);
        const std::int64_t last = lf.databytes - 2 * 4 * 48000; // the known second
        EXPECT_EQ(sfseek64(fd, last, 0), last);
        std::vector<std::int16_t> got(4 * 48000);
        EXPECT_EQ(sfreadsamples(fd, got.data(), int(got.size() * 2)), int(got.size() * 2));
        bool same = true;
        for (std::size_t i = 0; i < got.size(); ++i)
            same = same && got[i] == fx::longsample(last / 2 + std::int64_t(i));
        EXPECT_TRUE(same);
        // 32 bits: the size and the position here do not fit.
        EXPECT_EQ(sfgetsize(fd), -1);
        EXPECT_EQ(sferrcode, sferrrefused);
        EXPECT_EQ(sfseek(fd, 0, 1), -1);
        EXPECT_EQ(sfseek64(fd, 0, 1), lf.databytes);
        EXPECT_EQ(sfseek(fd, 100, 0), 100); // what fits still works
        EXPECT_EQ(sfclosefile(fd), 0);

        const int sndfd = sndopenfile(lf.path.c_str(), 0, 0);
        ASSERT_GE(sndfd, 4000) << fx::err();
        SndProps props{};
        ASSERT_EQ(sndreadheader(sndfd, &props), 1);
        EXPECT_EQ(props.channels, 4);
        EXPECT_EQ(props.samplerate, 48000);
        const std::int64_t samples = lf.databytes / 2;
        EXPECT_EQ(sndgetsize64(sndfd), samples);
        EXPECT_EQ(sndsetpos64(sndfd, samples - 4 * 48000, 0), samples - 4 * 48000);
        std::vector<float> floats(4 * 48000);
        EXPECT_EQ(sndreadfloats(floats.data(), int(floats.size()), sndfd, 0), int(floats.size()));
        same = true;
        for (std::size_t i = 0; i < floats.size(); ++i)
            same =
                same && floats[i] ==
                            float(fx::longsample(samples - 4 * 48000 + std::int64_t(i))) / 32767.0f;
        EXPECT_TRUE(same);
        EXPECT_EQ(sndgetpos64(sndfd), samples);
        // A 3 GiB file of 16-bit samples still has fewer than 2^31 of them.
        const int fits = samples > INT32_MAX ? -1 : int(samples);
        EXPECT_EQ(sndgetpos(sndfd), fits);
        EXPECT_EQ(sndgetsize(sndfd), fits);
        EXPECT_EQ(sndsetpos(sndfd, 0, 2), fits);
        EXPECT_EQ(sndgetpos64(sndfd), samples); // the failed call moved nothing
        EXPECT_EQ(sndsetpos(sndfd, 1000, 0), 1000);
        EXPECT_EQ(sndclosefile(sndfd), 0);
        EXPECT_EQ(bytesof(lf.path, 0, 256), before);
        EXPECT_EQ(lengthof(lf.path), lf.length);
    }
}

// Opened read-write, shortened and closed, each form keeps its form and gets its sizes: RIFF's
// 32-bit fields, ds64's three 64-bit ones (the RF64 fields stay 0xFFFFFFFF), Wave64's two; BW64's
// chna stays in place and the axml after the data moves down with it, intact.
TEST(LongFiles, ResizeAndCloseWriteTheSizesOfTheForm) {
    fx::TempDir dir;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        const fx::LongFile lf = fx::makelong(dir, k.name, k.layout);
        ASSERT_FALSE(lf.path.empty());
        const int fd = sfopenfile(lf.path.c_str(), 1);
        ASSERT_GE(fd, 1000) << fx::err();
        // Whole frames and 2 bytes more, so that Wave64's chunk after the data needs its
        // alignment; AIFF counts whole frames only.
        const int cut = 3 * 1000 * 1000 * 8 + (k.layout.form == LongForm::aiff ? 0 : 2);
        ASSERT_EQ(sfresize(fd, -cut), 0) << fx::err();
        ASSERT_EQ(sfclosefile(fd), 0) << fx::err();

        const std::int64_t data = lf.databytes - cut;
        const std::int64_t length = lengthof(lf.path);
        const auto head = bytesof(lf.path, 0, std::size_t(lf.dataoffset));
        ASSERT_FALSE(head.empty());
        const std::size_t dataoffset = std::size_t(lf.dataoffset);
        switch (k.layout.form) {
        case LongForm::aiff:
            EXPECT_EQ(std::uint64_t(be32at(head, 4)), std::uint64_t(length - 8));
            EXPECT_EQ(std::uint64_t(be32at(head, dataoffset - 12)), std::uint64_t(data + 8));
            EXPECT_EQ(std::uint64_t(be32at(head, 22)), std::uint64_t(data / 8)); // COMM frames
            EXPECT_EQ(length, lf.dataoffset + data);
            break;
        case LongForm::riff:
            EXPECT_EQ(le32at(head, 4), std::uint64_t(length - 8));
            EXPECT_EQ(le32at(head, dataoffset - 4), std::uint64_t(data));
            EXPECT_EQ(length, lf.dataoffset + data);
            break;
        case LongForm::rf64:
        case LongForm::bw64:
            EXPECT_EQ(std::string(head.begin(), head.begin() + 4),
                      k.layout.form == LongForm::rf64 ? "RF64" : "BW64");
            EXPECT_EQ(le32at(head, 4), 0xFFFFFFFFu);
            EXPECT_EQ(le64at(head, 20), std::uint64_t(length - 8));
            EXPECT_EQ(le64at(head, 28), std::uint64_t(data));
            EXPECT_EQ(le64at(head, 36), std::uint64_t(data / 8));
            EXPECT_EQ(le32at(head, dataoffset - 4), 0xFFFFFFFFu);
            break;
        case LongForm::wave64:
            EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "riff");
            EXPECT_EQ(le64at(head, 16), std::uint64_t(length));
            EXPECT_EQ(le64at(head, dataoffset - 8), std::uint64_t(data + 24));
            break;
        }
        if (!lf.chna.v.empty()) {
            const std::size_t at = dataoffset - 8 - lf.chna.size();
            EXPECT_TRUE(std::equal(lf.chna.v.begin(), lf.chna.v.end(), head.begin() + long(at)));
        }
        if (!lf.tail.v.empty()) {
            const std::int64_t align = k.layout.form == LongForm::wave64 ? 8 : 2;
            const std::int64_t at = (lf.dataoffset + data + align - 1) / align * align;
            EXPECT_EQ(length, at + std::int64_t(lf.tail.size()));
            EXPECT_EQ(bytesof(lf.path, at, lf.tail.size()), lf.tail.v);
        }
        const int again = sfopenfile(lf.path.c_str(), 0);
        ASSERT_GE(again, 1000) << fx::err();
        EXPECT_EQ(sfgetsize64(again), data);
        EXPECT_EQ(sfclosefile(again), 0);
    }
}

// An AIFF past 4 GiB: its 32-bit sizes say 0xFFFFFFFF, as RIFF's do, and the data is taken as
// far as the file reaches; shortened by a frame and closed, it says so again and opens with its
// new size.
TEST(LongFiles, AiffPastFourGiBKeepsItsSizesAtTheirLimit) {
    fx::TempDir dir;
    const LongLayout layout{LongForm::aiff, 4, 48000, (4 * gib + 64) / 8, false, false, false};
    const fx::LongFile lf = fx::makelong(dir, "big.aif", layout);
    ASSERT_FALSE(lf.path.empty());
    int fd = sfopenfile(lf.path.c_str(), 0);
    ASSERT_GE(fd, 1000) << fx::err();
    EXPECT_EQ(sfgetsize64(fd), lf.databytes);
    EXPECT_EQ(sfclosefile(fd), 0);
    fd = sfopenfile(lf.path.c_str(), 1);
    ASSERT_GE(fd, 1000) << fx::err();
    ASSERT_EQ(sfresize(fd, -8), 0) << fx::err();
    ASSERT_EQ(sfclosefile(fd), 0) << fx::err();
    const auto head = bytesof(lf.path, 0, std::size_t(lf.dataoffset));
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(std::uint64_t(be32at(head, 4)), 0xFFFFFFFFu);
    EXPECT_EQ(std::uint64_t(be32at(head, std::size_t(lf.dataoffset) - 12)), 0xFFFFFFFFu);
    EXPECT_EQ(lengthof(lf.path), lf.dataoffset + lf.databytes - 8);
    fd = sfopenfile(lf.path.c_str(), 0);
    ASSERT_GE(fd, 1000) << fx::err();
    EXPECT_EQ(sfgetsize64(fd), lf.databytes - 8);
    EXPECT_EQ(sfclosefile(fd), 0);
}

namespace {

struct Ds64 {
    Ds64(std::uint64_t data, std::uint32_t n = 0, Bytes t = {}, std::int64_t riff = -1)
        : datasize(data), entries(n), table(std::move(t)), riffsize(riff) {}
    std::uint64_t datasize;
    std::uint32_t entries;
    Bytes table;
    std::int64_t riffsize; // -1: the file's length less 8, as a writer puts it
};

// A small RF64 (or BW64) file as a writer lays it out.
Bytes rf64(const Ds64& d, std::initializer_list<Bytes> chunks, const char* form = "RF64") {
    Bytes body;
    for (const auto& c : chunks) body.add(c);
    const std::size_t total = 12 + 8 + 28 + d.table.size() + body.size();
    Bytes b;
    b.tag(form).le32(0xFFFFFFFF).tag("WAVE").tag("ds64");
    b.le32(std::uint32_t(28 + d.table.size()));
    b.le64(d.riffsize < 0 ? total - 8 : std::uint64_t(d.riffsize)).le64(d.datasize);
    b.le64(d.datasize / 4).le32(d.entries).add(d.table).add(body);
    return b;
}
Bytes widedata(std::size_t n) { return Bytes().tag("data").le32(0xFFFFFFFF).add(fx::pattern(n)); }

} // namespace

// Shortening a BW64 whose axml after the data is larger than any buffer (65 MiB) moves it down
// whole, in pieces: the call succeeds, the axml lies right after the new end, intact, and the
// file reopens with the new size.
TEST(LongFiles, ALargeChunkAfterTheDataMovesDownWhole) {
    fx::TempDir dir;
    Bytes axml;
    axml.v.resize((std::size_t(65) << 20) + 3);
    for (std::size_t i = 0; i < axml.v.size(); ++i)
        axml.v[i] = static_cast<std::uint8_t>(i * 7 + i / 65521);
    const Bytes tail = chunk("axml", axml);
    const Bytes file = rf64({1000}, {fx::fmt16(), widedata(1000), tail}, "BW64");
    const std::int64_t dataoffset = std::int64_t(file.size() - tail.size() - 1000);
    const std::string path = dir.write("big-axml.bw64", file);
    int fd = sfopenfile(path.c_str(), 1);
    ASSERT_GE(fd, 1000) << fx::err();
    ASSERT_EQ(sfresize(fd, -400), 0) << fx::err();
    ASSERT_EQ(sfclosefile(fd), 0) << fx::err();
    EXPECT_EQ(lengthof(path), dataoffset + 600 + std::int64_t(tail.size()));
    EXPECT_TRUE(bytesof(path, dataoffset + 600, tail.size()) == tail.v);
    fd = sfopenfile(path.c_str(), 0);
    ASSERT_GE(fd, 1000) << fx::err();
    EXPECT_EQ(sfgetsize64(fd), 600);
    EXPECT_EQ(sfclosefile(fd), 0);
}

// A crafted RF64 whose ds64 table claims as many entries as its 32-bit size allows (a sparse
// 4 GiB file): it opens in a handful of reads, the table beyond what is kept stepped over.
TEST(LongFiles, AHugeDs64TableIsSteppedOver) {
    fx::TempDir dir;
    const std::uint32_t entries = (0xFFFFFFFFu - 28) / 12;
    const std::int64_t tableend = 20 + 28 + 12 * std::int64_t(entries);
    Bytes tail = chunk("fmt ", fx::fmtbody(1, 2, 44100, 16));
    tail.tag("data").le32(0xFFFFFFFF).add(fx::pattern(4000));
    const std::int64_t length = tableend + std::int64_t(tail.size());
    Bytes head;
    head.tag("RF64").le32(0xFFFFFFFF).tag("WAVE").tag("ds64").le32(28 + 12 * entries);
    head.le64(std::uint64_t(length - 8)).le64(4000).le64(1000).le32(entries);
    const std::string path = dir.write("table.rf64", head);
    const int h = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(h, 0);
    const bool made = ::ftruncate(h, tableend) == 0 &&
                      ::pwrite(h, tail.v.data(), tail.size(), tableend) == long(tail.size());
    ::close(h);
    ASSERT_TRUE(made);
    fx::ReadFaults counted;
    counted.budget = 1000;
    fx::UseFiles use(&counted);
    const int fd = sfopenfile(path.c_str(), 0);
    ASSERT_GE(fd, 1000) << fx::err() << " after " << counted.reads << " reads";
    EXPECT_EQ(sfgetsize64(fd), 4000);
    EXPECT_LT(counted.reads, 100);
    EXPECT_EQ(sfclosefile(fd), 0);
}

// Small files of the new forms: what opens, and what is refused with 105 and its reason.
TEST(LongFiles, SmallFilesOfTheNewFormsAndMalformedHeaders) {
    struct Case {
        const char* what;
        Bytes bytes;
        int code;              // 0: opens
        std::int64_t datasize; // when it opens
        const char* text;      // when refused
    } cases[] = {
        {"RF64", rf64({16}, {fx::fmt16(), widedata(16)}), 0, 16, ""},
        {"BW64 with chna",
         rf64({16}, {fx::fmt16(), chunk("chna", Bytes().zeros(44)), widedata(16)}, "BW64"), 0, 16,
         ""},
        {"RF64 with its data size in 32 bits",
         rf64({40}, {fx::fmt16(), chunk("data", fx::pattern(8))}), 0, 8, ""},
        {"ds64 table naming a chunk",
         rf64({16, 1, Bytes().tag("axml").le64(4)},
              {fx::fmt16(), Bytes().tag("axml").le32(0xFFFFFFFF).text("<a/>"), widedata(16)}),
         0, 16, ""},
        {"ds64 too short",
         Bytes()
             .tag("RF64")
             .le32(0xFFFFFFFF)
             .tag("WAVE")
             .tag("ds64")
             .le32(20)
             .zeros(20)
             .add(fx::fmt16())
             .add(widedata(16)),
         105, 0, "can't open Sfile - ds64 chunk too short"},
        {"RIFF size beyond the file", rf64({16, 0, {}, 1 << 20}, {fx::fmt16(), widedata(16)}), 105,
         0, "can't open Sfile - ds64 gives sizes beyond the file"},
        {"data size beyond the file", rf64({1 << 20}, {fx::fmt16(), widedata(16)}), 105, 0,
         "can't open Sfile - ds64 gives sizes beyond the file"},
        {"table longer than the chunk", rf64({16, 2}, {fx::fmt16(), widedata(16)}), 105, 0,
         "can't open Sfile - ds64 table longer than its chunk"},
        {"no ds64 first",
         Bytes().tag("RF64").le32(0xFFFFFFFF).tag("WAVE").add(fx::fmt16()).add(widedata(16)), 105,
         0, "can't open Sfile - RF64 file without a ds64 chunk first"},
        {"Wave64",
         fx::w64guid("riff")
             .le64(200)
             .add(fx::w64guid("wave"))
             .add(fx::w64chunk("fmt ", fx::fmtbody(1, 2, 44100, 16)))
             .add(fx::w64chunk("data", fx::pattern(12))),
         0, 12, ""},
        {"Wave64 chunk smaller than its header",
         fx::w64guid("riff").le64(200).add(fx::w64guid("wave")).add(fx::w64guid("fmt ")).le64(8),
         105, 0, "can't open Sfile - bad Wave64 chunk size"},
        {"Wave64 with a wrong wave GUID",
         fx::w64guid("riff").le64(200).add(fx::w64guid("riff")).add(fx::w64chunk("data", {})), 105,
         0, "File is not a Wave64 file"},
    };
    for (const auto& c : cases) {
        fx::Opened f(c.bytes, "t.wav");
        if (c.code == 0) {
            ASSERT_TRUE(f.ok()) << c.what << ": " << fx::err();
            EXPECT_EQ(sfgetsize64(f.fd()), c.datasize) << c.what;
            std::vector<std::uint8_t> got(std::size_t(c.datasize));
            EXPECT_EQ(sfreadsamples(f.fd(), got.data(), int(got.size())), int(c.datasize));
            EXPECT_EQ(got, fx::pattern(got.size()).v) << c.what;
        } else {
            EXPECT_FALSE(f.ok()) << c.what;
            EXPECT_EQ(sferrcode, c.code) << c.what;
            EXPECT_EQ(fx::err(), c.text) << c.what;
        }
    }
}

// Every prefix of an RF64 and a Wave64 file fails with a code or opens with at most the frames
// that are there.
TEST(LongFiles, EveryTruncationFailsCleanlyOrOpens) {
    const Bytes forms[] = {
        rf64({24}, {chunk("JUNK", Bytes().zeros(28)), fx::fmt16(), chunk("chna", Bytes().zeros(44)),
                    widedata(24)}),
        fx::w64guid("riff")
            .le64(200)
            .add(fx::w64guid("wave"))
            .add(fx::w64chunk("fmt ", fx::fmtbody(1, 2, 44100, 16)))
            .add(fx::w64chunk("fact", Bytes().le32(6)))
            .add(fx::w64chunk("data", fx::pattern(24))),
    };
    for (const Bytes& full : forms) {
        for (std::size_t n = 0; n <= full.size(); ++n) {
            Bytes prefix;
            prefix.raw(full.v.data(), n);
            fx::Opened f(prefix);
            if (f.ok()) {
                EXPECT_LE(f->datasize, 24) << n;
                EXPECT_LE(f->dataoffset + f->datasize, std::int64_t(n)) << n;
                EXPECT_EQ(f->datasize % 4, 0) << n;
            } else {
                EXPECT_TRUE(sferrcode == 102 || sferrcode == 105 || sferrcode == 113) << n;
            }
        }
    }
}

// The fuzzer starts from the inside: each of its seeds opens, the new forms among them.
TEST(LongFiles, TheFuzzersSeedsOpen) {
    for (const auto& [name, bytes] : fuzzseeds()) {
        fx::Opened f(bytes, "seed.wav");
        EXPECT_TRUE(f.ok()) << name << ": " << fx::err();
    }
}
