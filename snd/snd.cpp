#include "snd/sndint.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

std::atomic<const char*> sndhdrerrtext{""};

namespace {

SndFile* table[sndmaxfiles];
// A record is claimed and given back under this lock, so that files may be opened and closed from
// several threads (renders of several files at once); each open file is its one thread's.
std::mutex tablelock;

void release(int slot) {
    SndFile* file = table[slot];
    delete[] file->buffer;
    delete file;
    const std::lock_guard<std::mutex> hold(tablelock);
    table[slot] = nullptr;
}

// A 4-byte property into v; true when all four bytes came.
template <class T> bool readprop4(int sndfd, const char* name, T* v) {
    static_assert(sizeof(T) == 4);
    return sndreadprop(sndfd, name, v, 4) == 4;
}

// Whether the file holds the property at all, whatever the length of its value.
bool hasprop(int sndfd, const char* name) {
    std::int32_t value;
    return sndreadprop(sndfd, name, &value, 4) >= 0;
}

int channelformatofmask(std::uint32_t mask) {
    switch (mask) {
    case 0: return sndchannomask;
    case 0x1: return sndchanmono;
    case 0x3: return sndchanstereo;
    case 0x33: return sndchanquad;
    case 0x107: return sndchanlcrs;
    case 0x3F: return sndchan51;
    default: return sndchanother;
    }
}

int header(const char* why) {
    sndhdrerrtext = why;
    return 0;
}

} // namespace

int sndcheckfd(int sndfd) {
    int slot = sndfd - sndfirstfd;
    if (slot < 0 || slot >= sndmaxfiles) return sndfail(sferrrange, "sfd is not in valid range");
    if (!table[slot]) return sndfail(sferrnotopen, "sndfile is not open (bad sndfd)");
    return slot;
}

SndFile* sndgetfile(int slot) { return table[slot]; }

void sndinit() {
    // Registered after SFSYS's own exit hook, so it runs first and closes through SFSYS; once,
    // whichever thread opens first.
    static const bool registered = std::atexit(sndcloseall) == 0;
    (void)registered;
}

void sndcloseall() {
    for (int slot = 0; slot < sndmaxfiles; ++slot)
        if (table[slot]) sndclosefile(slot + sndfirstfd);
}

namespace {

// A record around an open SFSYS descriptor: a descriptor, or -1 (the SFSYS file closed).
int adopt(int sfd) {
    auto* file = new (std::nothrow) SndFile{};
    unsigned char* buffer = file ? new (std::nothrow) unsigned char[sndbuffersize] : nullptr;
    if (!buffer) {
        delete file;
        sfclosefile(sfd);
        return sndfail(sferrnomem, "no memory to open sndfile");
    }
    file->buffer = file->cursor = file->bufend = buffer;
    file->bufsize = sndbuffersize;
    file->sfd = sfd;
    if (sfreadprop(sfd, "sample type", &file->sampletype, 4) != 4 ||
        sfreadprop(sfd, "channels", &file->channels, 4) != 4) {
        sfclosefile(sfd);
        delete[] buffer;
        delete file;
        return sndfail(sferrnoreader, "no sample type defined");
    }
    // Whole 3-byte samples only, so that none straddles two refills.
    if (file->sampletype == sftype24 || file->sampletype == sftype20in24)
        file->bufsize = sndbuffersize - 2;
    int slot = 0;
    {
        const std::lock_guard<std::mutex> hold(tablelock);
        while (slot < sndmaxfiles && table[slot]) ++slot;
        if (slot < sndmaxfiles) table[slot] = file;
    }
    if (slot == sndmaxfiles) {
        // Another thread took the last record since it was asked for.
        sfclosefile(sfd);
        delete[] buffer;
        delete file;
        return sndfail(sferrnoslot, "Too many sndfiles are already open");
    }
    return slot + sndfirstfd;
}

} // namespace

namespace {
// Whether a record is free, asked before a file is opened or made, so that neither happens for
// nothing.
bool roomforone() {
    sndinit();
    const std::lock_guard<std::mutex> hold(tablelock);
    for (int slot = 0; slot < sndmaxfiles; ++slot)
        if (!table[slot]) return true;
    sndfail(sferrnoslot, "Too many sndfiles are already open");
    return false;
}
} // namespace

namespace {

// The names FFmpeg's containers go by; SFSYS knows none of them.
bool containername(const char* name) {
    static const char* const kinds[] = {".flac", ".ogg", ".oga", ".opus", ".mp4", ".m4a",
                                        ".m4v",  ".mov", ".qt",  ".webm", ".mkv", ".mka"};
    const std::size_t n = std::strlen(name);
    for (const char* kind : kinds) {
        const std::size_t k = std::strlen(kind);
        if (n > k && strcasecmp(name + n - k, kind) == 0) return true;
    }
    return false;
}

// The reason a container file did not open, kept for sferrtext, which holds no copy.
thread_local std::string avwhy;

int adoptsource(std::unique_ptr<AvSource> source) {
    auto* file = new (std::nothrow) SndFile{};
    if (!file) return sndfail(sferrnomem, "no memory to open sndfile");
    file->sfd = -1;
    file->sampletype = sftypefloat;
    file->channels = source->channels();
    file->source = std::move(source);
    int slot = 0;
    {
        const std::lock_guard<std::mutex> hold(tablelock);
        while (slot < sndmaxfiles && table[slot]) ++slot;
        if (slot < sndmaxfiles) table[slot] = file;
    }
    if (slot == sndmaxfiles) {
        delete file;
        return sndfail(sferrnoslot, "Too many sndfiles are already open");
    }
    return slot + sndfirstfd;
}

} // namespace

int sndopenfile(const char* name, int /*flag*/, int writable) {
    if (!roomforone()) return -1;
    if (!writable && containername(name)) {
        std::string why;
        auto source = AvSource::open(name, &why);
        if (!source) {
            avwhy = why;
            return sndfail(sferrnoreader, avwhy.c_str());
        }
        return adoptsource(std::move(source));
    }
    const int sfd = sfopenfile(name, writable);
    return sfd < 0 ? -1 : adopt(sfd);
}

int sndcreatefile(const char* name, const SfNewFile* what) {
    if (!roomforone()) return -1;
    const int sfd = sfcreatefile(name, what);
    return sfd < 0 ? -1 : adopt(sfd);
}

int sndclosefile(int sndfd) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    int result = table[slot]->source ? 0 : sfclosefile(table[slot]->sfd);
    release(slot);
    return result == 0 ? 0 : -1;
}

int sndsamefile(int sndfd, const char* path) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (const AvSource* source = table[slot]->source.get()) return source->samefile(path) ? 1 : 0;
    return sfsamefile(table[slot]->sfd, path);
}

int sndreadprop(int sndfd, const char* name, void* buffer, int size) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (const AvSource* source = table[slot]->source.get()) {
        // The three standard properties; a container holds none of SFSYS's others.
        std::int32_t value;
        if (std::strcmp(name, "sample rate") == 0)
            value = source->rate();
        else if (std::strcmp(name, "channels") == 0)
            value = source->channels();
        else if (std::strcmp(name, "sample type") == 0)
            value = sftypefloat;
        else
            return sndfail(sferrrejected, "no such property");
        if (size < 4) return sndfail(sferrnoroom, "buffer too small for the property");
        std::memcpy(buffer, &value, 4);
        return 4;
    }
    return sfreadprop(table[slot]->sfd, name, buffer, size);
}

int sndreadcontainer(int sndfd, SndContainer* out) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    const AvSource* source = table[slot]->source.get();
    if (!source) return 0;
    out->what = source->describe();
    out->ambisonicorder = source->ambisonicorder();
    out->nondiegetic = source->nondiegetic();
    return 1;
}

int sndreadchunk(int sndfd, const char* tag, void* buffer, int size) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (table[slot]->source) return sndfail(sferrrejected, "no such chunk");
    return sfreadchunk(table[slot]->sfd, tag, buffer, size);
}

int sndaddchunk(int sndfd, const char* tag, const void* data, int size) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (table[slot]->source) return sndfail(sferrreadonly, "the file is read-only");
    return sfaddchunk(table[slot]->sfd, tag, data, size);
}

int sndreadpeaks(int sndfd, int count, PeakEntry* entries, std::uint32_t* timestamp) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (table[slot]->source) return 0; // no peak chunk
    return sfreadpeaks(table[slot]->sfd, count, entries, timestamp);
}

int sndgetformat(int sndfd, int* out) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (table[slot]->source) {
        *out = sndformatcontainer;
        return 0;
    }
    return sfgetformat(table[slot]->sfd, out);
}

int sndgetchanmask(int sndfd) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (const AvSource* source = table[slot]->source.get()) return int(source->mask());
    return sfgetchanmask(table[slot]->sfd);
}

int sndgetchanformat(int sndfd, int* out) {
    int slot = sndcheckfd(sndfd);
    if (slot < 0) return -1;
    if (const AvSource* source = table[slot]->source.get()) {
        // Named speakers are told as an extensible file's mask is.
        *out = source->mask() ? sndchanother : sndchannone;
        return 0;
    }
    return sfgetchanformat(table[slot]->sfd, out);
}

namespace {

// The three standard properties, the channel format and the sample format: 1, or 0 with the
// reason set.
int readformat(int sndfd, SndProps* props) {
    std::int32_t rate, channels, type;
    if (!readprop4(sndfd, "sample rate", &rate)) return header("Failure to read sample rate");
    if (!readprop4(sndfd, "channels", &channels)) return header("Failure to read channel data");
    if (!readprop4(sndfd, "sample type", &type)) return header("Failure to read sample size");
    props->samplerate = rate;
    props->channels = channels;
    props->filetype = sndplainfile;

    int chanformat;
    if (sndgetchanformat(sndfd, &chanformat) != 0)
        return header("cannot find channel format information");
    props->channelformat = chanformat;

    static const int formats[] = {sndformat16,     sndformatfloat,  -1,
                                  sndformat32,     sndformat24,     sndformat24in32,
                                  sndformat20in24, sndformatunknown};
    if (type < 0 || type > sftypeunknown || formats[type] < 0)
        return header("unrecognised integer sample format");
    props->sampleformat = formats[type];

    if (props->channelformat > sndchannone && props->channelformat != sndchanbformat) {
        // The descriptor is known good here, so -1 is a real mask with every bit set (which no
        // row of the table has) rather than a failed look-up.
        if (sndcheckfd(sndfd) < 0) return 0;
        props->channelformat =
            channelformatofmask(static_cast<std::uint32_t>(sndgetchanmask(sndfd)));
    }
    return 1;
}

// The analysis kinds, once their five properties have been found to sum to anything but 0.
int readanalysis(int sndfd, SndProps* props) {
    if (hasprop(sndfd, "is a pitch file"))
        props->filetype = sndpitchfile;
    else if (hasprop(sndfd, "is a transpos file"))
        props->filetype = sndtransposfile;
    else if (hasprop(sndfd, "is a formant file"))
        props->filetype = sndformantfile;
    else
        props->filetype = sndanalysisfile;
    if (props->filetype == sndformantfile && !readprop4(sndfd, "specenvcnt", &props->formantsize))
        return header("Failure to read formant size in formant file");
    if (props->filetype != sndanalysisfile) {
        if (props->channels != 1)
            return header("Channel count not equal to 1 in transposition file");
        if (!readprop4(sndfd, "orig channels", &props->origchannels))
            return header("Failure to read original channel data from transposition file");
    }
    props->channelformat = sndchannone;
    return 1;
}

// A plain float or 32-bit file may still be an envelope.
int readenvelope(int sndfd, SndProps* props) {
    std::int32_t envelope = 0;
    if (!readprop4(sndfd, "is an envelope", &envelope))
        sndhdrerrtext = "Error looking for envelope property";
    if (envelope == 0) return 1;
    if (!readprop4(sndfd, "window size", &props->envwindowsize))
        return header("Error reading window size in envelope file");
    props->filetype = sndenvelopefile;
    props->sampleformat = sndformatfloat;
    props->channelformat = sndchannone;
    return 1;
}

// Float and 32-bit files: analysis data, an envelope, or plain samples.
int readkind(int sndfd, SndProps* props) {
    std::int32_t origsize = 0, origrate = 0, winlen = 0, decfactor = 0;
    float arate = 0;
    bool failed = false;
    auto look = [&](const char* name, auto* v, const char* why) {
        if (!readprop4(sndfd, name, v)) {
            sndhdrerrtext = why;
            failed = true;
        }
    };
    look("original sampsize", &origsize, "Failure to read original sample size");
    look("original sample rate", &origrate, "Failure to read original sample rate");
    look("arate", &arate, "Failure to read analysis sample rate");
    look("analwinlen", &winlen, "Failure to read analysis window length");
    look("decfactor", &decfactor, "Failure to read decimation factor");

    // Summed in 64 bits: stored values are arbitrary, and a wrap to 0 would hide a file kind.
    // A rate too large for any integer (but not NaN) counts as present.
    const double whole = std::trunc(double(arate));
    const bool rateinrange = whole > -9.0e18 && whole < 9.0e18;
    const std::int64_t sum = std::int64_t(origsize) + origrate + winlen + decfactor +
                             (rateinrange ? static_cast<std::int64_t>(whole) : 0);
    if (sum == 0 && (rateinrange || arate != arate)) return readenvelope(sndfd, props);
    if (failed) return 0;
    props->sampleformat = sndformatfloat;
    props->origsamplesize = origsize;
    props->origsamplerate = origrate;
    props->analysisrate = arate;
    props->windowlength = winlen;
    props->decimation = decfactor;
    return readanalysis(sndfd, props);
}

} // namespace

int sndreadheader(int sndfd, SndProps* props) {
    sndhdrerrtext = "";
    if (!props) return 0;
    props->envwindowsize = 0;
    if (sndfd < 0) return header("Bad Soundfile Handle");
    if (!readformat(sndfd, props)) return 0;
    if ((props->sampleformat == sndformatfloat || props->sampleformat == sndformat32) &&
        !readkind(sndfd, props))
        return 0;
    int headerformat;
    if (sndgetformat(sndfd, &headerformat) != 0) return 0;
    props->headerformat = headerformat;
    return 1;
}
