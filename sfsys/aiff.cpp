// AIFF and AIFC header readers: one walk over the FORM with the differences of the two forms kept
// in a small table. The walk keeps the chunks that follow the sound data for the header update.
#include "sfsys/sfsysint.h"

#include "sfsys/bytes.h"

#include "platform/files.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t maxstoredchunk = 102400;
constexpr std::uint32_t aifcversion1 = 0xA2805140;

struct Texts {
    bool aifc;
    const char* formtype;
    const char* noform;
    const char* readerror;
    const char* zerotag;
    const char* commsize;
    const char* rate;
    const char* funnyoffset;
    const char* sillysize;
    const char* nostorage;
    const char* nocomm;
    const char* nossnd;
    const char* peakfirst;
    const char* nochannels;
    const char* toomany;
    const char* ssndsize;
};

const Texts aifftexts = {false,
                         "AIFF",
                         "File does not include an AIFF form",
                         "read error (or file too short) reading AIFF header",
                         "Illegal zero tag in aiff chunk",
                         "AIFF COMM chunk of incorrect size",
                         "Unknown AIFF sample rate",
                         "Funny offset in AIFF SSND chunk",
                         "Silly size for unknown AIFF chunk",
                         "No memory for aiff chunk storage",
                         "AIFF format error: no COMM chunk found",
                         "AIFF format error: no SSND chunk found",
                         "AIFF format error: PEAK chunk before COMM chunk",
                         "AIFF format error: COMM chunk gives no channels",
                         "AIFF format error: too many channels in COMM chunk",
                         "AIFF SSND chunk too short for its offset and block size"};

const Texts aifctexts = {true,
                         "AIFC",
                         "File does not include an AIFC form",
                         "read error (or file too short) reading AIFC header",
                         "Illegal zero tag in aifc chunk",
                         "AIFC COMM chunk of incorrect size",
                         "Unknown AIFC sample rate",
                         "Funny offset in AIFC SSND chunk",
                         "Silly size for unknown AIFC chunk",
                         "No memory for aifc chunk storage",
                         "AIFC format error: no COMM chunk found",
                         "AIFC format error: no SSND chunk found",
                         "AIFC format error: PEAK chunk before COMM chunk",
                         "AIFC format error: COMM chunk gives no channels",
                         "AIFC format error: too many channels in COMM chunk",
                         "AIFC SSND chunk too short for its offset and block size"};

struct AiffWalk {
    SfFile* f;
    const Texts& t;
    platform::FileServices& fs;
    std::int64_t filesize;
    int comms = 0, ssnds = 0, fvers = 0;
    std::uint32_t frames = 0;
    int presentedbytes = 0;   // per sample, in the presented stream
    std::int64_t ssndend = 0; // where the SSND chunk says its samples end
    const char* fixedlayout = nullptr;

    int readfail() { return sfrefuse(sferrread, t.readerror); }
    std::int64_t tell() { return fs.seek(f->handle, 0, SEEK_CUR); }
    bool seekto(std::int64_t offset) { return fs.seek(f->handle, offset, SEEK_SET) == offset; }

    int readcomm(std::uint32_t size);
    int readpeak(std::uint32_t size);
    int readssnd(std::uint32_t size);
    int readfver(std::uint32_t size);
    int readappl(std::uint32_t size, std::int64_t body, bool* other);
    int readother(const SfChunk& c);
    int walk(std::uint32_t left);
};

int AiffWalk::readcomm(std::uint32_t size) {
    if (t.aifc ? size < 22 : size != 18) return sfrefuse(sferrrejected, t.commsize);
    std::int64_t here = tell();
    if (here < 0) return readfail();
    f->fmtpos = here;
    std::uint16_t bits;
    std::uint32_t rate;
    std::uint16_t before = f->channels;
    if (sfreadbe16(f, &f->channels) || sfreadbe32(f, &frames) || sfreadbe16(f, &bits) ||
        sfreadext80(f, &rate))
        return readfail();
    if (f->peaks && f->channels != before) { // entries counted for other channels: not these
        delete[] f->peaks;
        f->peaks = nullptr;
    }
    if (rate == 0) return sfrefuse(sferrrejected, t.rate);
    f->srate = rate;
    f->formattag = 1;
    if (t.aifc) {
        std::uint32_t compression;
        if (sfreadbe32(f, &compression)) return readfail();
        if (compression == sftag("FL32") || compression == sftag("fl32")) {
            if (bits == 16) bits = 32;
            if (bits != 32)
                return sfrefuse(sferrrejected,
                                "error in AIFC header: samples not 32bit in floats file ");
            f->formattag = 3;
        } else if (compression != sftag("NONE")) {
            return sfrefuse(sferrrejected, "Unknown AIFC compression type");
        }
    }
    if (f->channels == 0) return sfrefuse(sferrrejected, t.nochannels);
    f->samplebits = f->validbits = bits;
    const int filebytes = bytesforbits(bits);
    if (filebytes == 0) return sfrefuse(sferrrejected, "unsupported sample size in aiff file");
    presentedbytes = filebytes == 1 ? 2 : filebytes; // 8-bit samples are presented widened
    f->blockalign = static_cast<std::uint16_t>(filebytes * f->channels);
    if (f->blockalign / filebytes != f->channels) // more channels than a frame size can say
        return sfrefuse(sferrrejected, t.toomany);
    f->chanmask = 0;
    ++comms;
    return 0;
}

int AiffWalk::readpeak(std::uint32_t size) {
    if (comms == 0) return sfrefuse(sferrrejected, t.peakfirst);
    switch (sfreadpeakchunk(f, size, true)) {
    case SfPeakRead::done: return 0;
    case SfPeakRead::nomemory: return sfrefuse(sferrnomem, "No memory for peak data");
    case SfPeakRead::readfailed: break;
    }
    return readfail();
}

int AiffWalk::readssnd(std::uint32_t size) {
    if (size < 8) return sfrefuse(sferrrejected, t.ssndsize);
    std::uint32_t offset, blocksize;
    if (sfreadbe32(f, &offset) || sfreadbe32(f, &blocksize)) return readfail();
    std::int64_t here = tell();
    if (here < 0) return readfail();
    if (offset > blocksize) return sfrefuse(sferrrejected, t.funnyoffset);
    if (offset != 0 && !fixedlayout)
        fixedlayout = "can't change the size of this AIFF file: its sound data has an offset";
    f->dataoffset = here + offset;
    // A size of 0xFFFFFFFF is all a 32-bit field can say of data past 4 GiB: the data then
    // reaches as far as the file does, as a RIFF data chunk's does.
    ssndend = size == 0xFFFFFFFFu ? INT64_MAX : here - 8 + size;
    ++ssnds;
    return 0;
}

int AiffWalk::readfver(std::uint32_t size) {
    if (size != 4) return sfrefuse(sferrrejected, "bad aif-c FVER chunk");
    std::uint32_t version;
    if (sfreadbe32(f, &version) || version != aifcversion1)
        return sfrefuse(sferrrejected, "bad aif-c Version");
    ++fvers;
    return 0;
}

int AiffWalk::readappl(std::uint32_t size, std::int64_t body, bool* other) {
    if (size < 4) return readfail();
    std::uint32_t signature;
    if (sfreadbe32(f, &signature)) return readfail();
    if (signature != sftag("sfif")) {
        *other = true;
        return seekto(body) ? 0 : readfail();
    }
    if (f->proppos >= 0) return readfail(); // one property area only
    if (ssnds > 0 && !fixedlayout)
        fixedlayout =
            "can't change the size of this AIFF file: header chunks follow its sound data";
    return sfreadproparea(f, size) == SfAreaRead::done ? 0 : readfail();
}

int AiffWalk::readother(const SfChunk& c) {
    if (c.size > maxstoredchunk) return sfrefuse(sferrrejected, t.sillysize);
    if (ssnds == 0) return 0; // skipped by the walk
    const auto padded = static_cast<std::size_t>(c.padded());
    auto* chunk = new (std::nothrow) StoredChunk{};
    auto* body = chunk ? new (std::nothrow) unsigned char[padded > 0 ? padded : 1] : nullptr;
    if (!body) {
        delete chunk;
        return sfrefuse(sferrnomem, t.nostorage);
    }
    *chunk = StoredChunk{c.tag, c.size, c.body, body, nullptr};
    StoredChunk** tail = &f->chunklist;
    while (*tail) tail = &(*tail)->next;
    *tail = chunk; // the record owns it from here, whatever follows
    if (sfreadbytes(f, body, static_cast<int>(padded))) return readfail();
    return 0;
}

int AiffWalk::walk(std::uint32_t left) {
    while (left != 0) {
        SfChunk c;
        if (sfreadchunk(f, &c, true)) {
            if (comms > 0 && ssnds > 0) break; // a FORM size larger than the file
            return readfail();
        }
        int refused = 0;
        bool other = false;
        // The header update rebuilds what follows the sample data from the kept chunks; chunks
        // it rewrites in place must lie before it.
        bool headerchunk = c.tag == sftag("COMM") || c.tag == sftag("PEAK") ||
                           c.tag == sftag("SSND") || (c.tag == sftag("FVER") && t.aifc);
        if (ssnds > 0 && headerchunk && !fixedlayout)
            fixedlayout =
                "can't change the size of this AIFF file: header chunks follow its sound data";
        switch (c.tag) {
        case 0: return sfrefuse(sferrrejected, t.zerotag);
        case sftag("COMM"): refused = readcomm(c.size); break;
        case sftag("PEAK"): refused = readpeak(c.size); break;
        case sftag("SSND"): refused = readssnd(c.size); break;
        case sftag("APPL"): refused = readappl(c.size, c.body, &other); break;
        case sftag("FVER"):
            if (t.aifc)
                refused = readfver(c.size);
            else
                other = true;
            break;
        default: other = true; break;
        }
        if (!refused && other) refused = readother(c);
        if (refused) return 1;
        // Data past 4 GiB reaches the file's end: nothing after it can be found.
        if (c.tag == sftag("SSND") && c.size == 0xFFFFFFFFu) break;
        // Every chunk counts by its size rounded up to even; the count is modulo 2^32.
        left = static_cast<std::uint32_t>(left - std::uint64_t(8 + c.padded()));
        if (sfnextchunk(f, c)) return readfail();
    }
    return 0;
}

int readaiff(SfFile* f, const Texts& t) {
    std::uint32_t tag, formsize, formtype;
    if (sfreadbe32(f, &tag) || sfreadbe32(f, &formsize) || tag != sftag("FORM"))
        return sfrefuse(sferrrejected, "File is not an AIFF file");
    if (formsize < 12) return sfrefuse(sferrrejected, "File data size is too small");
    if (sfreadbe32(f, &formtype) || formtype != (t.aifc ? sftag("AIFC") : sftag("AIFF")))
        return sfrefuse(sferrrejected, t.noform);

    f->proppos = -1;
    f->chunklist = nullptr;
    f->factpos = 0;
    if (t.aifc) f->formattag = 1;
    AiffWalk w{f, t, platform::files(), platform::files().size(f->handle)};
    if (w.filesize < 0) return w.readfail();
    if (w.walk(formsize - 4)) return 1;
    if (w.comms == 0) return sfrefuse(sferrrejected, t.nocomm);
    if (w.ssnds == 0) return sfrefuse(sferrrejected, t.nossnd);
    if (t.aifc && w.fvers == 0)
        return sfrefuse(sferrrejected, "AIFC format error: no FVER chunk found");
    f->fixedlayout = w.fixedlayout;

    // A recorder or download stopped mid-write claims more frames than there are: take the
    // whole frames present, so that size, length and reads agree with the file.
    std::int64_t frames = w.frames;
    // Samples lie within the SSND chunk: never its pad byte nor the chunks after it.
    std::int64_t end = std::min(w.filesize, w.ssndend);
    std::int64_t present = end > f->dataoffset ? end - f->dataoffset : 0;
    frames = std::min<std::int64_t>(frames, present / f->blockalign);
    f->datasize = frames * f->channels * w.presentedbytes;
    if (!w.seekto(f->dataoffset)) return w.readfail();
    return 0;
}

} // namespace

int sfreadaiff(SfFile* file) { return readaiff(file, aifftexts); }

int sfreadaifc(SfFile* file) { return readaiff(file, aifctexts); }
