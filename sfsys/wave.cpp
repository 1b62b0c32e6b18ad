// RIFF WAVE header reader: walks the chunks up to the data chunk and fills the SfFile record.
#include "sfsys/sfsysint.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const char* const readerror = "read error (or file too short) reading wav header";
const char* const fmtshort = "can't open Sfile - fmt chunk too short for its fields";

int readfail() { return sfrefuse(sferrread, readerror); }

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
    int readdata(std::uint32_t size);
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

int WaveWalk::readdata(std::uint32_t size) {
    if (!havefmt) return sfrefuse(sferrrejected, "can't open Sfile - data chunk before fmt chunk");
    std::int64_t here = tell();
    if (here < 0) return readfail();
    f->dataoffset = static_cast<std::int32_t>(here);
    // A recorder or download stopped mid-write leaves a size larger than what follows: take the
    // whole frames that are there, so that size, length and reads agree with the file.
    std::int64_t bytes = size;
    std::int64_t present = filesize > here ? filesize - here : 0;
    if (bytes > present) bytes = present - present % f->blockalign;
    if (f->samplebits == 8) bytes *= 2; // presented as 16-bit samples
    if (bytes > 0x7FFFFFFF)
        return sfrefuse(sferrrejected, "can't open Sfile - sample data too long");
    f->datasize = static_cast<std::int32_t>(bytes);
    return 0;
}

} // namespace

int sfreadwave(SfFile* f) {
    std::uint32_t tag, riffsize, form;
    if (sfreadbe32(f, &tag) || sfreadle32(f, &riffsize) || tag != sftag("RIFF"))
        return sfrefuse(sferrrejected, "File is not a RIFF file");
    if (riffsize < 4) return sfrefuse(sferrrejected, "File data size is too small");
    if (sfreadbe32(f, &form) || form != sftag("WAVE"))
        return sfrefuse(sferrrejected, "File is not a wave RIFF file");

    f->kind = sfkindwave;
    f->propsize = 0;
    f->proplist = nullptr;
    f->proppos = -1;
    f->factpos = -1;

    WaveWalk walk{f, platform::files(), platform::files().size(f->handle)};
    if (walk.filesize < 0) return readfail();
    for (;;) {
        SfChunk c;
        if (sfreadchunk(f, &c, false)) return readfail();
        int refused = 0;
        switch (c.tag) {
        case sftag("fmt "): refused = walk.readfmt(c.size); break;
        case sftag("fact"): {
            // The frame count is rewritten in place at close: only where the chunk holds one. A
            // shorter chunk is passed over; reading on would take the next chunk's header.
            if (c.size < 4) break;
            f->factpos = static_cast<std::int32_t>(c.body);
            std::uint32_t frames;
            if (sfreadle32(f, &frames)) refused = readfail();
            break;
        }
        case sftag("PEAK"): refused = walk.readpeak(c.size); break;
        case sftag("cue "): refused = walk.readcue(c.size); break;
        case sftag("LIST"): refused = walk.readlist(c.size); break;
        case sftag("data"): return walk.readdata(c.size);
        default: break;
        }
        if (refused) return 1;
        // From the chunk's stated end, so that a chunk longer than the fields we read cannot throw
        // the walk out of step.
        if (sfnextchunk(f, c)) return readfail();
    }
}
