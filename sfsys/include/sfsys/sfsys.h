// SFSYS: the soundfile system. Integer descriptors 1000..1999 for RIFF WAVE (also RF64, BW64 and
// Wave64), AIFF and AIFC files; every operation returns a descriptor, a count or 0, or -1 with the
// reason in sferrcode/sferrtext.
#pragma once

#include <atomic>
#include <cstdint>

struct PeakEntry {
    float value;
    std::uint32_t position;
}; // 8 bytes, in this order

// The error codes left in sferrcode.
constexpr int sferrnoroom = 100;   // no property area, or too little room in it
constexpr int sferrnotopen = 101;  // descriptor names no open file
constexpr int sferrread = 102;     // read or seek failure, or a file shorter than its header
constexpr int sferrwrite = 103;    // write, truncation or close failure
constexpr int sferrnoslot = 104;   // no free descriptor
constexpr int sferrrejected = 105; // content or name rejected, file not found, no such property
constexpr int sferrnomem = 106;    // out of memory
constexpr int sferrnoreader = 113; // no header reader for the content; no sample type
constexpr int sferrratesize = 114; // "sample rate" written with a size other than 4
constexpr int sferrchansize = 115; // "channels" written with a size other than 4
constexpr int sferrrefused = 116;  // request not supported or not allowed
constexpr int sferrposition = 117; // snd: positioning failed while finding a size or position
constexpr int sferrrange = 120;    // snd: descriptor out of range
constexpr int sferrreadonly = 137; // write or size change on a read-only or 8-bit file

// Header formats, as sfgetformat reports them.
constexpr int sfformatwave = 0;
constexpr int sfformatwavex = 1; // WAVE with the extensible fmt extension
constexpr int sfformataiff = 2;
constexpr int sfformataifc = 3;

// Sample types, as the property "sample type" gives them.
constexpr int sftype16 = 0; // also every 8-bit file, presented widened to 16 bits
constexpr int sftypefloat = 1;
constexpr int sftype8 = 2; // never produced; kept in the code space
constexpr int sftype32 = 3;
constexpr int sftype24 = 4;
constexpr int sftype24in32 = 5; // 24 valid bits left-justified in 4 bytes
constexpr int sftype20in24 = 6; // 20 valid bits left-justified in 3 bytes
constexpr int sftypeunknown = 7;

// New soundfiles, all of them WAVE: what sfcreatefile makes.
constexpr int sfnewwave = 0;  // plain WAVE: PCM, or IEEE float
constexpr int sfnewwavex = 1; // WAVE_FORMAT_EXTENSIBLE with the channel mask given
constexpr int sfnewamb = 2;   // FuMa B-format (.amb): 3-16 channels of the B-format sub-format
constexpr int sfnewambix = 3; // ambiX: extensible, mask 0, (N+1)^2 channels for orders 1 to 7
struct SfNewFile {
    int kind;               // sfnewwave ... sfnewambix
    int channels;           // 1 or more
    int samplerate;         // Hz, 1 or more
    int sampletype;         // sftype16, sftype24 or sftypefloat
    std::uint32_t chanmask; // sfnewwavex only
    int bw64;               // 1: a BW64 file; 0: RIFF, turned into RF64 in place past 4 GiB
};

// The last error: process-wide, never cleared by a success. Atomic, so that the reading thread and
// the window thread never race on them; they read like plain globals (`sferrcode == 105`).
extern std::atomic<int> sferrcode;
extern std::atomic<const char*> sferrtext;

int sfstartup(const char* progname);
void sffinish();
const char* sferrstr();

int sfopenfile(const char* name, int mode); // mode 0 read-only, else read-write
int sfclosefile(int sfd);
// 1 when path names the open file itself (the same device and inode, links followed), so that a
// writer can refuse to empty what it reads; 0 when it does not (or does not exist); -1.
int sfsamefile(int sfd, const char* path);

int sfreadsamples(int sfd, void* buffer, int count);
int sfwritesamples(int sfd, const void* buffer, int count);
int sfwriteblocks(int sfd, const void* buffer, int count);
int sfseek(int sfd, int offset, int whence);
int sfseekblocks(int sfd, int offset, int whence);
int sfgetsize(int sfd);
// The same as sfseek and sfgetsize in bytes of any size; the 32-bit calls fail with sferrrefused
// where their value does not fit, leaving the position where it was.
std::int64_t sfseek64(int sfd, std::int64_t offset, int whence);
std::int64_t sfgetsize64(int sfd);
int sfresize(int sfd, int delta);
// Makes a new soundfile (an existing file of that name is emptied; a name that opening would
// refuse is refused before anything is created or emptied) with no sample data, open for
// reading and writing: a descriptor, or -1. Its data grows by sfappendsamples, count bytes of
// whole frames in the order sfreadsamples gives them, which also keep its PEAK chunk; the header
// is brought in line at close, by sfupdateheader, and by an append every two seconds, so that a
// writer that is killed leaves a file that opens with the data of the last update.
int sfcreatefile(const char* name, const SfNewFile* what);
int sfappendsamples(int sfd, const void* buffer, int count);
int sfupdateheader(int sfd);
// A chunk of the caller's (chna, axml, ...) before the data of a file made by sfcreatefile, while
// it has none: 0, or -1.
int sfaddchunk(int sfd, const char* tag, const void* data, int size);

// A chunk of a RIFF, RF64 or BW64 file that opening passes over (chna, axml, ...), by its tag:
// its first size bytes into buffer; its whole size, or -1 (no such chunk, a read error, AIFF).
int sfreadchunk(int sfd, const char* tag, void* buffer, int size);

int sfreadprop(int sfd, const char* name, void* buffer, int size);
int sfwriteprop(int sfd, const char* name, const void* data, int size);
int sfreadpeaks(int sfd, int count, PeakEntry* entries, std::uint32_t* timestamp);
int sfgetformat(int sfd, int* out);
int sfgetchanmask(int sfd);
int sfgetvalidmask(int sfd);
int sfgetchanformat(int sfd, int* out);
int sfgetmaxamp(int sfd, float* out);
