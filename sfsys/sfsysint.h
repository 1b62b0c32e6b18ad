// SFSYS internals shared by its modules and its tests; callers outside SFSYS use sfsys.h.
#pragma once

#include "sfsys/sfsys.h"

#include <cstdint>
#include <string>
#include <vector>

struct SfProp {
    char* name;
    unsigned char* value;
    std::int32_t length;
    SfProp* next;
};

struct StoredChunk {
    std::uint32_t tag;
    std::uint32_t size;
    std::int64_t offset;
    unsigned char* body;
    StoredChunk* next;
};

// File kinds of a record.
constexpr int sfkindwave = 1;
constexpr int sfkindaiff = 2;
constexpr int sfkindaifc = 3;
constexpr int sfkindwavex = 4; // WAVE with the extensible fmt extension

// The containers of the WAVE kinds: RIFF with 32-bit sizes, RF64 and BW64 whose 64-bit sizes stand
// in a ds64 chunk, and Wave64 with GUID chunk ids and 64-bit sizes throughout.
enum class SfContainer : std::uint8_t { riff, rf64, bw64, wave64 };

struct SfFile {
    char* filename;
    std::int32_t kind; // one of the kinds above
    int handle;
    std::int32_t datachanged;
    std::int32_t readonly;
    SfContainer container;
    std::int64_t fmtpos;
    std::uint16_t formattag;
    std::uint16_t channels;
    std::uint32_t srate;
    std::uint16_t blockalign;
    std::uint16_t samplebits;
    std::uint16_t validbits;
    std::uint32_t chanmask;
    unsigned char subformat[16];
    std::int32_t validmask;
    std::int64_t dataoffset;
    std::int64_t datasize; // presented bytes (twice the file's for 8-bit samples)
    StoredChunk* chunklist;
    std::int32_t propsize;
    std::int64_t proppos;
    std::int32_t propschanged;
    std::int32_t propused;
    SfProp* proplist;
    std::int64_t position;
    std::int64_t factpos;
    std::int32_t fixedheader;
    std::uint32_t peaktime;
    std::int64_t peakpos;
    // RF64 and BW64: where the ds64 chunk's body starts, and whether the data chunk's own size
    // field says 0xFFFFFFFF (the size then stands in ds64 only).
    std::int64_t ds64pos;
    bool datainds64;
    PeakEntry* peaks;
    std::int32_t chanformat;
    // AIFF kinds: why the layout cannot be rebuilt around the sample data (header chunks after
    // the SSND chunk, an SSND offset, a second SSND), or none. Such files keep their size.
    const char* fixedlayout;
    // Made by sfcreatefile: appends allowed, of this sample type; where the JUNK chunk that
    // becomes ds64 has its body (RIFF only, else -1); when the header was last brought in line
    // (steady clock, ms).
    bool created;
    std::int32_t newtype;
    std::int64_t junkpos;
    std::int64_t updatedat;
};

// What a RIFF size field may hold before the file turns into RF64, and how often appends bring
// the header in line: tests lower them rather than write gigabytes or wait.
extern std::int64_t sfriffmost;
extern std::int64_t sfupdatems;

// The header of a file made by sfcreatefile brought in line with its record: 0, or -1.
int sfupdatenew(SfFile* file);

// Takes an open handle of a file with a header, reads it and gives a read-write descriptor, or
// -1 (the handle closed).
int sfadopt(const char* name, int handle);

constexpr int sfmaxfiles = 1000;
constexpr int sffirstfd = 1000;

// What a 32-bit call says when the size or position it would give does not fit in its int.
inline constexpr const char* sftoofar32 =
    "position or size beyond 2 GiB: the 64-bit calls (sfseek64, sfgetsize64) give it";

// Sets the last error; every failing SFSYS call goes through here.
void sfseterror(int code, const char* text);
// Sets the error and gives what a failing operation returns (-1), or what a header reader that
// refuses a file returns (1).
inline int sffail(int code, const char* text) {
    sfseterror(code, text);
    return -1;
}
inline int sfrefuse(int code, const char* text) {
    sfseterror(code, text);
    return 1;
}

inline bool sfaiffkind(int kind) { return kind == sfkindaiff || kind == sfkindaifc; }
// The container size in bits: block align over channels, the same for every reader.
inline int sfcontainerbits(const SfFile* f) {
    return f->channels ? f->blockalign / f->channels * 8 : 0;
}
// Every reader gives 8 bits a sample exactly when the container is one byte; testing the container
// keeps in-place widening inside the caller's buffer whatever the record says.
inline bool sfeightbit(const SfFile* f) { return sfcontainerbits(f) == 8; }
// Bytes of sample data in the file: the presented stream counts two for every 8-bit sample.
inline std::int64_t sffilebytes(const SfFile* f) {
    return sfeightbit(f) ? f->datasize / 2 : f->datasize;
}

SfFile* sfgetfile(int sfd);
void sfshutdown();

char* sffullname(const char* name); // owned by the caller (free with delete[]), or nullptr
int sfextkind(const char* name);
int sfsniffkind(SfFile* file);

// Header readers: 0 read, 1 refused with the error set.
int sfreadwave(SfFile* file);
int sfreadaiff(SfFile* file);
int sfreadaifc(SfFile* file);

// Builds proplist and propused from the area text (propsize bytes) that a reader found.
void sfparseprops(SfFile* file, const unsigned char* area);
// Writes the property list back over the area, filling it up with line feeds.
int sfwriteprops(SfFile* file);

// Turns count bytes read from the file into presented-stream bytes in place (8-bit samples are
// widened, the AIFF kinds byte-exchanged); returns the presented count, -1 for another container.
int sfpresent(int kind, int container, unsigned char* buffer, int count);
// Copies count presented bytes into the AIFF kinds' byte order, by container size (writes) or by
// bits per sample (block writes, which take only 16 and 32); false for any other size.
bool sfstorecopy(int size, const unsigned char* from, unsigned char* to, int count, bool blocks);

// Puts the file pointer where the position says (at most the end of the data), as transfers
// expect it; 0 done, 1 when the seek failed. It never sets the error.
int sfsyncpointer(SfFile* file);

// Exact reads at the current offset: 0 when every byte arrived, else 1. They never set the error.
int sfreadbytes(SfFile* file, void* buffer, int count);

// The close-time header update of a changed file: 0, or -1 with the error set.
int sfupdatewave(SfFile* file, std::uint32_t now);
int sfupdateaiff(SfFile* file, std::uint32_t now);
int sfreadle16(SfFile* file, std::uint16_t* out);
int sfreadle32(SfFile* file, std::uint32_t* out);
int sfreadbe16(SfFile* file, std::uint16_t* out);
int sfreadbe32(SfFile* file, std::uint32_t* out);
// An 80-bit extended sample rate, rounded to whole Hz: 1 only when the 10 bytes cannot be read; a
// rate below 0.5 Hz or beyond 32 bits comes out as 0.
int sfreadext80(SfFile* file, std::uint32_t* rate);

// The WAVE_FORMAT_EXTENSIBLE SubFormat GUIDs accepted, as stored in the file.
inline constexpr unsigned char sfguidpcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr unsigned char sfguidfloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr unsigned char sfguidbpcm[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                                 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
inline constexpr unsigned char sfguidbfloat[16] = {0x03, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                                   0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

// Reads a PEAK chunk body of the given size after its header, in the file's byte order, into
// peaks, peaktime and peakpos. A version other than 1, or a chunk too short to hold one entry per
// channel (the entries are rewritten in place at close), leaves no peaks and a note on the
// standard error stream. The caller moves on to the chunk's end.
enum class SfPeakRead { done, readfailed, nomemory };
SfPeakRead sfreadpeakchunk(SfFile* file, std::uint32_t size, bool bigendian);

// Reads the property area that follows a chunk's "sfif" signature (a chunk body of the given
// size, signature included) into proppos, propsize and the property list, and its pad byte.
// An area larger than the rest of the file is a read failure, never an allocation.
enum class SfAreaRead { done, readfailed, nomemory };
SfAreaRead sfreadproparea(SfFile* file, std::uint32_t size);

// One chunk met by a walk: its tag, the size its header gives and where its body starts. The walk,
// not the chunk's reader, moves on to next(): sizes round up to even in 64 bits, since streaming
// writers put 0xFFFFFFFF in sizes they cannot know.
struct SfChunk {
    std::uint32_t tag;
    std::uint32_t size;
    std::int64_t body;
    std::int64_t padded() const { return std::int64_t(size) + (size & 1); }
    std::int64_t next() const { return body + padded(); }
};
// Reads a chunk header (tag, then size in the file's byte order) at the current offset: 0 read,
// 1 when it is not all there.
int sfreadchunk(SfFile* file, SfChunk* chunk, bool bigendian);
// Moves on to the chunk's end, never back over bytes a reader took beyond a size too small for
// them: 0, or 1 when the file cannot be positioned.
int sfnextchunk(SfFile* file, const SfChunk& chunk);
// The same for a chunk whose next one starts at next (the 64-bit forms' chunks).
int sfnextchunk(SfFile* file, std::int64_t next);

// Four characters as the big-endian number that the readers compare tags with.
constexpr std::uint32_t sftag(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}
