// Long soundfiles for tests: RIFF, RF64, BW64 and Wave64 headers around sample data that
// ftruncate leaves sparse, so that a file of several GiB takes no disk and is made at once. The
// last second of the data holds known 16-bit samples.
#pragma once

#include "fixtures.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fx {

enum class LongForm { riff, rf64, bw64, wave64, aiff };

// Wave64's GUIDs, as stored: the four characters, then the rest of "riff"'s GUID or of the
// family the chunk ids share.
inline Bytes w64guid(const char* four) {
    static const std::uint8_t riffrest[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                              0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static const std::uint8_t chunkrest[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                               0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    Bytes b;
    b.tag(four).raw(std::strcmp(four, "riff") == 0 ? riffrest : chunkrest, 12);
    return b;
}

// A Wave64 chunk: GUID, size counting the 24-byte header, body, zeros up to 8-byte alignment.
inline Bytes w64chunk(const char* four, const Bytes& body) {
    Bytes b = w64guid(four);
    b.le64(24 + body.size()).add(body);
    while (b.size() % 8) b.u8(0);
    return b;
}

struct LongLayout {
    LongForm form = LongForm::rf64;
    int channels = 4;
    int rate = 48000;
    std::int64_t frames = 0;
    bool junk = false; // a 28-byte JUNK chunk before fmt (RIFF's room for ds64, or left over)
    bool chna = false; // a chna chunk before the data
    bool tail = false; // an axml chunk after the data
};

struct LongFile {
    std::string path;
    std::int64_t dataoffset = 0;
    std::int64_t databytes = 0;
    std::int64_t length = 0;
    Bytes chna; // the chna chunk, whole
    Bytes tail; // the chunk after the data, whole
    std::int64_t tailat = 0;
};

// The sample at an index of the data (frame x channels + channel) within the known last second.
inline std::int16_t longsample(std::int64_t i) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>((std::uint64_t(i) * 2654435761u) >> 9));
}

inline LongFile makelong(const TempDir& dir, const std::string& name, const LongLayout& s) {
    LongFile out;
    out.databytes = s.frames * s.channels * 2;
    const Bytes fmt = fmtbody(1, static_cast<std::uint16_t>(s.channels), std::uint32_t(s.rate), 16);
    if (s.chna) {
        Bytes body;
        body.le16(1).le16(1).le16(1).text("ATU_00000001").text("AT_00010001_01").u8(0).zeros(13);
        out.chna = chunk("chna", body);
    }
    const Bytes axml = Bytes().text("<ebuCoreMain>long take</ebuCoreMain>");
    Bytes head;
    if (s.form == LongForm::aiff) {
        const Bytes comm = chunkbe("COMM", commbody(static_cast<std::uint16_t>(s.channels),
                                                    static_cast<std::uint32_t>(s.frames), 16,
                                                    std::uint32_t(s.rate)));
        out.dataoffset = 12 + std::int64_t(comm.size()) + 16;
        out.length = out.dataoffset + out.databytes + (out.databytes & 1);
        // Past 4 GiB the 32-bit sizes say all they can, as writers do.
        auto size32 = [](std::int64_t v) {
            return static_cast<std::uint32_t>(std::min<std::int64_t>(v, 0xFFFFFFFF));
        };
        head.tag("FORM").be32(size32(out.length - 8)).tag("AIFF").add(comm);
        head.tag("SSND").be32(size32(8 + out.databytes)).be32(0).be32(0);
    } else if (s.form == LongForm::wave64) {
        Bytes chunks = w64chunk("fmt ", fmt);
        const std::int64_t dataat = 40 + std::int64_t(chunks.size()) + 24;
        out.dataoffset = dataat;
        std::int64_t end = dataat + out.databytes;
        end += (8 - end % 8) % 8;
        if (s.tail) {
            out.tail = w64chunk("axml", axml); // a GUID no reader knows: passed over
            out.tailat = end;
            end += std::int64_t(out.tail.size());
        }
        out.length = end;
        head = w64guid("riff");
        head.le64(std::uint64_t(out.length)).add(w64guid("wave")).add(chunks);
        head.add(w64guid("data")).le64(std::uint64_t(24 + out.databytes));
    } else {
        const bool wide = s.form != LongForm::riff;
        Bytes chunks;
        if (s.junk) chunks.add(chunk("JUNK", Bytes().zeros(28)));
        chunks.add(chunk("fmt ", fmt)).add(out.chna);
        const std::int64_t ds64size = wide ? 8 + 28 : 0;
        out.dataoffset = 12 + ds64size + std::int64_t(chunks.size()) + 8;
        std::int64_t end = out.dataoffset + out.databytes + (out.databytes & 1);
        if (s.tail) {
            out.tail = chunk("axml", axml);
            out.tailat = end;
            end += std::int64_t(out.tail.size());
        }
        out.length = end;
        head.tag(s.form == LongForm::riff ? "RIFF" : s.form == LongForm::rf64 ? "RF64" : "BW64");
        head.le32(wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(out.length - 8)).tag("WAVE");
        if (wide)
            head.tag("ds64")
                .le32(28)
                .le64(std::uint64_t(out.length - 8))
                .le64(std::uint64_t(out.databytes))
                .le64(std::uint64_t(s.frames))
                .le32(0);
        head.add(chunks).tag("data");
        head.le32(wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(out.databytes));
    }
    out.path = dir.write(name, head);
    const int fd = ::open(out.path.c_str(), O_WRONLY);
    bool ok = fd >= 0 && ::ftruncate(fd, out.length) == 0;
    // The known last second (or the whole, when shorter).
    const std::int64_t first = std::max<std::int64_t>(0, s.frames - s.rate) * s.channels;
    const std::int64_t count = s.frames * s.channels - first;
    Bytes samples;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(longsample(first + i));
        if (s.form == LongForm::aiff)
            samples.be16(v);
        else
            samples.le16(v);
    }
    ok = ok && ::pwrite(fd, samples.v.data(), samples.size(), out.dataoffset + 2 * first) ==
                   static_cast<ssize_t>(samples.size());
    if (s.tail)
        ok = ok && ::pwrite(fd, out.tail.v.data(), out.tail.size(), out.tailat) ==
                       static_cast<ssize_t>(out.tail.size());
    if (fd >= 0) ::close(fd);
    if (!ok) out.path.clear();
    return out;
}

} // namespace fx
