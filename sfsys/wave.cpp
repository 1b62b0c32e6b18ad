// RIFF WAVE header reader: walks the chunks up to the data chunk and fills the SfFile record.
#include "sfsys/sfsysint.h"

#include "sfsys/bytes.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

const char* const readerror = "read error (or file too short) reading wav header";
const char* const fmtshort = "can't open Sfile - fmt chunk too short for its fields";

int readfail() { return sfrefuse(sferrread, readerror); }

// A chunk of any of the WAVE containers: its tag (a Wave64 GUID of the usual family gives the four
// characters it begins with, any other GUID 0), the size of its body, where the body starts and
// where the next chunk starts.
struct WaveChunk {
    std::uint32_t tag = 0;
    std::uint64_t size = 0;
    std::int64_t body = 0;
    std::int64_t next = 0;
    bool wide = false; // RF64 and BW64: its own size said 0xFFFFFFFF
    // The chunk readers take at most 32 bits of size; they never read past what they are given.
    std::uint32_t size32() const {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
    }
};

// Sizes past this are nonsense in any file and would overflow the offsets computed from them.
constexpr std::uint64_t maxchunk = std::uint64_t(1) << 62;

// The twelve bytes after the four characters in Wave64's GUIDs for the RIFF chunk ids.
constexpr unsigned char w64suffix[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                         0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// The header's own GUIDs, as stored: "riff" and "wave".
constexpr unsigned char w64riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char w64wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

struct WaveWalk {
    SfFile* f;
    platform::FileServices& fs;
    std::int64_t filesize;
    bool havefmt = false;

    std::int64_t tell() { return fs.seek(f->handle, 0, SEEK_CUR); }
    bool seekto(std::int64_t offset) { return fs.seek(f->handle, offset, SEEK_SET) == offset; }
    bool skip(std::int64_t count) {
        std::int64_t here = tell();
        return here >= 0 && seekto(here + count);
    }

    int readfmt(std::uint32_t size);
    int readpeak(std::uint32_t size);
    int readcue(std::uint32_t size);
    int readlist(std::uint32_t size);
    int readadtl(std::int64_t left);
    int readdata(std::uint64_t size);

    // RF64 and BW64: the sizes that ds64 gives for chunks whose own size says 0xFFFFFFFF.
    std::uint64_t ds64data = 0;
    struct Sized {
        std::uint32_t tag;
        std::uint64_t size;
    };
    std::vector<Sized> ds64table;
    int readds64(const WaveChunk& c);

    // The next chunk header in the container's form: 0, or 1 with the error set.
    int readchunk(WaveChunk* c);
    int walk();
};

int WaveWalk::readfmt(std::uint32_t size) {
    // A second fmt chunk could change the channel count under PEAK entries already sized by it.
    if (havefmt) return sfrefuse(sferrrejected, "can't open Sfile - more than one fmt chunk");
    if (size < 16) return sfrefuse(sferrrejected, fmtshort);
    std::int64_t here = tell();
    if (here < 0) return readfail();
    f->fmtpos = static_cast<std::int32_t>(here);

    std::uint32_t bytespersec;
    if (sfreadle16(f, &f->formattag) || sfreadle16(f, &f->channels) || sfreadle32(f, &f->srate) ||
        sfreadle32(f, &bytespersec) || sfreadle16(f, &f->blockalign))
        return readfail();
    if (f->formattag != 1 && f->formattag != 3 && f->formattag != 0xFFFE)
        return sfrefuse(sferrrejected, "can't open Sfile - unsupported format");
    if (sfreadle16(f, &f->samplebits)) return readfail();
    f->validbits = f->samplebits;
    if (f->channels == 0)
        return sfrefuse(sferrrejected, "can't open Sfile - fmt chunk gives no channels");

    // The container size always comes from the block align; the stored bits stay as valid bits.
    int container = f->blockalign / f->channels * 8;
    switch (container) {
    case 8:
    case 16:
    case 24:
        if (f->formattag == 3) return sfrefuse(sferrrejected, "can't open Sfile : Format mismatch");
        break;
    case 32: break;
    default: return sfrefuse(sferrrejected, "can't open Sfile - unsupported format");
    }
    f->samplebits = static_cast<std::uint16_t>(container);

    if (size >= 18) { // a 17-byte chunk holds no whole extension size
        std::uint16_t extsize;
        if (sfreadle16(f, &extsize)) return readfail();
        if (extsize != 0) {
            if (f->formattag != 0xFFFE)
                return sfrefuse(sferrrejected,
                                "unexpected extra format information - not a wave file");
            if (extsize != 22)
                return sfrefuse(sferrrejected,
                                "unexpected extra format information in WAVE_EX file!");
            if (size < 40) return sfrefuse(sferrrejected, fmtshort);
            f->kind = sfkindwavex;
            if (sfreadle16(f, &f->validbits) || sfreadle32(f, &f->chanmask) ||
                sfreadbytes(f, f->subformat, 16))
                return readfail();
            f->chanformat = 1;
            bool is32 = f->samplebits == 32;
            if (std::memcmp(f->subformat, sfguidpcm, 16) == 0) {
            } else if (is32 && std::memcmp(f->subformat, sfguidfloat, 16) == 0) {
            } else if (std::memcmp(f->subformat, sfguidbpcm, 16) == 0) {
                f->chanformat = 6;
            } else if (is32 && std::memcmp(f->subformat, sfguidbfloat, 16) == 0) {
                f->chanformat = 6;
            } else {
                return sfrefuse(sferrrejected, "unrecognized WAV_EX subformat");
            }
        }
    }
    // 0 valid bits says nothing; a shift by 32 would also be undefined.
    if (f->validbits > 0 && f->validbits < f->samplebits)
        f->validmask = static_cast<std::int32_t>(0xFFFFFFFFu << (32 - f->validbits));
    havefmt = true;
    return 0;
}

int WaveWalk::readpeak(std::uint32_t size) {
    if (!havefmt) return sfrefuse(sferrrejected, "can't open Sfile - PEAK chunk before fmt chunk");
    switch (sfreadpeakchunk(f, size, false)) {
    case SfPeakRead::done: return 0;
    case SfPeakRead::nomemory: return sfrefuse(sferrnomem, "No memory for peak data");
    case SfPeakRead::readfailed: break;
    }
    return readfail();
}

int WaveWalk::readcue(std::uint32_t size) {
    if (size < 4) return 0; // no count: the walk passes over it
    std::uint32_t count;
    if (sfreadle32(f, &count)) return readfail();
    // The cue points are not kept; read them in blocks so a lying count ends at the file's end,
    // and never past the chunk's own end.
    unsigned char block[24 * 64];
    for (std::uint64_t left = std::min<std::uint64_t>(std::uint64_t(count) * 24, size - 4);
         left > 0;) {
        int n = static_cast<int>(left < sizeof block ? left : sizeof block);
        if (sfreadbytes(f, block, n)) return readfail();
        left -= static_cast<std::uint64_t>(n);
    }
    return 0;
}

int WaveWalk::readadtl(std::int64_t left) {
    while (left > 0) {
        std::uint32_t tag, size;
        if (sfreadbe32(f, &tag) || sfreadle32(f, &size)) return readfail();
        std::int64_t padded = std::int64_t(size) + (size & 1);
        if (tag == sftag("note") && size >= 4) {
            std::uint32_t ident;
            if (sfreadbe32(f, &ident)) return readfail();
            bool taken = false;
            if (ident == sftag("sfif") && f->proppos < 0) {
                SfAreaRead r = sfreadproparea(f, size);
                if (r == SfAreaRead::readfailed) return readfail();
                taken = r == SfAreaRead::done; // without memory for it the area is passed over
            }
            if (!taken && !skip(padded - 4)) return readfail();
        } else if (!skip(padded)) {
            return readfail();
        }
        left -= 8 + padded;
    }
    return 0;
}

int WaveWalk::readlist(std::uint32_t size) {
    if (size < 4) return 0; // no list type: the walk passes over it
    std::uint32_t type;
    if (sfreadbe32(f, &type)) return readfail();
    if (type == sftag("adtl")) return readadtl(std::int64_t(size) - 4);
    if (type == sftag("wavl"))
        return sfrefuse(sferrrejected, "Can't open SFfile - no support for list chunks yet!");
    return 0; // any other list is skipped by the walk
}

int WaveWalk::readdata(std::uint64_t size) {
    if (!havefmt) return sfrefuse(sferrrejected, "can't open Sfile - data chunk before fmt chunk");
    std::int64_t here = tell();
    if (here < 0) return readfail();
    f->dataoffset = here;
    // A recorder or download stopped mid-write leaves a size larger than what follows: take the
    // whole frames that are there, so that size, length and reads agree with the file.
    std::int64_t present = filesize > here ? filesize - here : 0;
    std::int64_t bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(size, maxchunk));
    if (bytes > present) bytes = present - present % f->blockalign;
    if (f->samplebits == 8) bytes *= 2; // presented as 16-bit samples
    f->datasize = bytes;
    return 0;
}

int WaveWalk::readds64(const WaveChunk& c) {
    // riffSize, dataSize, sampleCount (64 bits each), then the table's length and its entries of
    // a chunk id and a 64-bit size.
    if (c.tag != sftag("ds64"))
        return sfrefuse(sferrrejected, "can't open Sfile - RF64 file without a ds64 chunk first");
    if (c.size < 28) return sfrefuse(sferrrejected, "can't open Sfile - ds64 chunk too short");
    unsigned char b[28];
    if (sfreadbytes(f, b, 28)) return readfail();
    const std::uint64_t riffsize = getle64(b), datasize = getle64(b + 8);
    const std::uint32_t entries = getle32(b + 24);
    if (riffsize > std::uint64_t(filesize) - 8 || datasize > std::uint64_t(filesize))
        return sfrefuse(sferrrejected, "can't open Sfile - ds64 gives sizes beyond the file");
    if (entries > (c.size - 28) / 12)
        return sfrefuse(sferrrejected, "can't open Sfile - ds64 table longer than its chunk");
    ds64data = datasize;
    f->ds64pos = c.body;
    // Only a few chunks can ever need it: the first 64 entries are read in one go, and the walk
    // steps over the rest with the chunk (a crafted table of millions costs nothing).
    constexpr std::uint32_t kept = 64;
    const std::uint32_t n = std::min(entries, kept);
    unsigned char table[kept * 12];
    if (n > 0 && sfreadbytes(f, table, int(n * 12))) return readfail();
    for (std::uint32_t i = 0; i < n; ++i)
        ds64table.push_back({getbe32(table + 12 * i), getle64(table + 12 * i + 4)});
    return 0;
}

int WaveWalk::readchunk(WaveChunk* c) {
    c->tag = 0;
    if (f->container == SfContainer::wave64) {
        unsigned char b[24];
        if (sfreadbytes(f, b, 24)) return readfail();
        const std::uint64_t size = getle64(b + 16);
        if (size < 24 || size > maxchunk)
            return sfrefuse(sferrrejected, "can't open Sfile - bad Wave64 chunk size");
        if (std::memcmp(b + 4, w64suffix, 12) == 0) c->tag = getbe32(b);
        c->size = size - 24;
        c->body = tell();
        if (c->body < 0) return readfail();
        // Chunks start on 8-byte boundaries, counted from the chunk's header.
        c->next = c->body - 24 + static_cast<std::int64_t>((size + 7) & ~std::uint64_t(7));
        return 0;
    }
    SfChunk riff;
    if (sfreadchunk(f, &riff, false)) return readfail();
    c->tag = riff.tag;
    c->size = riff.size;
    c->body = riff.body;
    if (riff.size == 0xFFFFFFFF && f->container != SfContainer::riff) {
        c->wide = true;
        if (c->tag == sftag("data")) c->size = ds64data;
        for (const Sized& s : ds64table)
            if (s.tag == c->tag) c->size = std::min(s.size, maxchunk);
    }
    c->next = c->body + static_cast<std::int64_t>(c->size + (c->size & 1));
    return 0;
}

int WaveWalk::walk() {
    bool first = true;
    for (;;) {
        WaveChunk c;
        if (readchunk(&c)) return 1;
        int refused = 0;
        if (first && (f->container == SfContainer::rf64 || f->container == SfContainer::bw64)) {
            refused = readds64(c);
        } else {
            switch (c.tag) {
            case sftag("fmt "): refused = readfmt(c.size32()); break;
            case sftag("fact"): {
                // The frame count is rewritten in place at close: only where the chunk holds one.
                // A shorter chunk is passed over; reading on would take the next chunk's header.
                if (c.size < 4) break;
                f->factpos = c.body;
                std::uint32_t frames;
                if (sfreadle32(f, &frames)) refused = readfail();
                break;
            }
            case sftag("PEAK"): refused = readpeak(c.size32()); break;
            case sftag("cue "): refused = readcue(c.size32()); break;
            case sftag("LIST"): refused = readlist(c.size32()); break;
            case sftag("data"): f->datainds64 = c.wide; return readdata(c.size);
            default: break; // JUNK, chna, axml and the rest are passed over and kept as they are
            }
        }
        first = false;
        if (refused) return 1;
        // From the chunk's stated end, so that a chunk longer than the fields we read cannot throw
        // the walk out of step.
        if (sfnextchunk(f, c.next)) return readfail();
    }
}

} // namespace

int sfreadwave(SfFile* f) {
    unsigned char head[40];
    if (sfreadbytes(f, head, 8)) return sfrefuse(sferrrejected, "File is not a RIFF file");
    const std::uint32_t tag = getbe32(head), riffsize = getle32(head + 4);
    f->kind = sfkindwave;
    f->propsize = 0;
    f->proplist = nullptr;
    f->proppos = -1;
    f->factpos = -1;
    f->ds64pos = -1;

    if (std::memcmp(head, w64riff, 4) == 0) {
        // Wave64: the GUIDs of "riff" and "wave" around a 64-bit size.
        if (sfreadbytes(f, head + 8, 32) || std::memcmp(head, w64riff, 16) != 0 ||
            std::memcmp(head + 24, w64wave, 16) != 0)
            return sfrefuse(sferrrejected, "File is not a Wave64 file");
        f->container = SfContainer::wave64;
    } else {
        if (tag == sftag("RIFF"))
            f->container = SfContainer::riff;
        else if (tag == sftag("RF64"))
            f->container = SfContainer::rf64;
        else if (tag == sftag("BW64"))
            f->container = SfContainer::bw64;
        else
            return sfrefuse(sferrrejected, "File is not a RIFF file");
        // RF64 and BW64 say 0xFFFFFFFF here; their size stands in ds64.
        if (f->container == SfContainer::riff && riffsize < 4)
            return sfrefuse(sferrrejected, "File data size is too small");
        if (sfreadbytes(f, head + 8, 4) || getbe32(head + 8) != sftag("WAVE"))
            return sfrefuse(sferrrejected, "File is not a wave RIFF file");
    }
    WaveWalk walk{f, platform::files(), platform::files().size(f->handle), false, 0, {}};
    if (walk.filesize < 0) return readfail();
    return walk.walk();
}
