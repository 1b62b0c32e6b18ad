// snd internals shared by its modules and its tests; callers use snd.h.
#pragma once

#include "snd/snd.h"
#include "snd/sndav.h"

#include <cstdint>
#include <memory>
#include <vector>

struct SndFile {
    bool atend;
    std::int32_t sfd;
    unsigned char* buffer;
    unsigned char* cursor;
    std::int32_t remaining;
    unsigned char* bufend;
    std::int32_t sampletype;
    std::int32_t bufsize;
    std::int32_t channels;
    // The last sndreadfloats stopped at a read error, not at the end of the data.
    bool readfailed;
    // A file SFSYS does not read, read through FFmpeg instead (sfd is then -1); its samples are
    // floats, delivered a frame at a time where a read or a place ends inside one (carry).
    std::unique_ptr<AvSource> source;
    std::vector<float> carry;
    std::size_t carryat;
    // The head-locked pair of each frame the last sndreadfloats read (a field's that has one).
    std::vector<float> pairs;
};

constexpr int sndmaxfiles = 1000;
constexpr int sndfirstfd = 4000;
constexpr int sndbuffersize = 32768;

// The reading of a file through FFmpeg: sndreadfloats and the positions in samples.
int sndsourceread(SndFile* f, float* buffer, int count);
std::int64_t sndsourcesetpos(SndFile* f, std::int64_t target);
std::int64_t sndsourcegetpos(const SndFile* f);

// Sets the error (the snd layer shares SFSYS's) and gives -1.
inline int sndfail(int code, const char* text) {
    sferrcode = code;
    sferrtext = text;
    return -1;
}

// The slot index of a descriptor, or -1 with the error set.
int sndcheckfd(int sndfd);
SndFile* sndgetfile(int slot);
// Refills the buffer from SFSYS's position; 1 after a read error, else 0.
int sndfillbuffer(SndFile* file);
// One float into out: 1, 0 at the end of the data, -1 on failure.
int sndreadsample(float* out, int sndfd, int rawints);
void sndinit();
void sndcloseall();
