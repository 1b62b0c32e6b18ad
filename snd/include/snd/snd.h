// snd: sound-file descriptors 4000..4999 over SFSYS, delivering samples as 32-bit floats.
#pragma once

#include "sfsys/sfsys.h"

#include <atomic>
#include <string>

struct SndProps {
    int samplerate, channels, filetype, sampleformat, headerformat, channelformat;
    int origsamplesize, origsamplerate, origchannels, formantsize;
    float analysisrate;
    int windowlength, decimation, envwindowsize;
};
extern std::atomic<const char*> sndhdrerrtext;

// SndProps::filetype
constexpr int sndplainfile = 0;
constexpr int sndanalysisfile = 1;
constexpr int sndformantfile = 2;
constexpr int sndtransposfile = 3;
constexpr int sndpitchfile = 4;
constexpr int sndenvelopefile = 5;

// SndProps::sampleformat
constexpr int sndformat16 = 1;
constexpr int sndformatfloat = 2;
constexpr int sndformat32 = 3;
constexpr int sndformat24 = 4;
constexpr int sndformat24in32 = 5;
constexpr int sndformat20in24 = 6;
constexpr int sndformatunknown = 7;

// SndProps::headerformat of a file read through FFmpeg (FLAC, Ogg, MP4/MOV, Matroska/WebM):
// SFSYS opens WAVE, AIFF and the 64-bit WAVE forms, and only those are written.
constexpr int sndformatcontainer = 100;

// SndProps::channelformat: from the channel mask of an extensible WAVE file, or B-format.
constexpr int sndchannone = 0;    // not an extensible file
constexpr int sndchannomask = 1;  // mask 0
constexpr int sndchanmono = 2;    // 0x1
constexpr int sndchanstereo = 3;  // 0x3
constexpr int sndchanquad = 4;    // 0x33
constexpr int sndchanlcrs = 5;    // 0x107
constexpr int sndchanbformat = 6; // Ambisonic B-format sub-format
constexpr int sndchan51 = 7;      // 0x3F
constexpr int sndchanother = 8;   // any other mask

int sndopenfile(const char* name, int flag, int writable);
// A new soundfile (see sfcreatefile), open for writing; sndwritefloats appends count samples of
// whole frames to it, clipped to the range of 16-bit and 24-bit files (NaN as 0), float as it is:
// the count, or -1.
int sndcreatefile(const char* name, const SfNewFile* what);
int sndwritefloats(const float* buffer, int count, int sndfd);
int sndclosefile(int sndfd);
// 1 when path names the open file itself (sfsamefile), 0 when not, -1.
int sndsamefile(int sndfd, const char* path);
int sndreadheader(int sndfd, SndProps* props);
int sndreadpeaks(int sndfd, int count, PeakEntry* entries, std::uint32_t* timestamp);
int sndreadprop(int sndfd, const char* name, void* buffer, int size);
// The file's chunk of this tag (sfreadchunk).
int sndreadchunk(int sndfd, const char* tag, void* buffer, int size);
// A chunk before the data of a file made by sndcreatefile, before any samples (sfaddchunk).
int sndaddchunk(int sndfd, const char* tag, const void* data, int size);
int sndgetformat(int sndfd, int* out);
int sndgetchanmask(int sndfd);
int sndgetchanformat(int sndfd, int* out);

// What the container of a file read through FFmpeg says of it: 1, 0 for a file of SFSYS's,
// -1 for a bad descriptor.
struct SndContainer {
    std::string what; // "Opus in WebM", "FLAC"
    // An ambisonic field (Opus mapping families 2 and 3, MP4's SA3D, FFmpeg's ambisonic layouts),
    // delivered as ambiX (ACN, SN3D): the file's channels; its head-locked stereo, when it has
    // it (nondiegetic 2), comes apart through sndreadheadlocked. 0: no field said.
    int ambisonicorder = 0;
    int nondiegetic = 0;
};
int sndreadcontainer(int sndfd, SndContainer* out);
// A field's head-locked stereo (SndContainer::nondiegetic channels, not among the file's
// channels): the pairs of up to frames of the frames the last sndreadfloats read, into pair;
// the count, 0 for a file without one.
int sndreadheadlocked(int sndfd, float* pair, int frames);

int sndreadfloats(float* buffer, int count, int sndfd, int rawints);
int sndsetpos(int sndfd, int offset, int whence);
int sndgetpos(int sndfd);
int sndgetsize(int sndfd);
// The same as sndsetpos, sndgetpos and sndgetsize in samples of any count; the 32-bit calls fail
// with sferrrefused where their value does not fit, leaving the position where it was.
std::int64_t sndsetpos64(int sndfd, std::int64_t offset, int whence);
std::int64_t sndgetpos64(int sndfd);
std::int64_t sndgetsize64(int sndfd);

// Whether the last sndreadfloats on sndfd stopped at a read error (1) rather than at the end of
// the data (0): its count alone cannot tell them apart. -1 for a bad descriptor.
int sndreadfailed(int sndfd);
