// snd: sound-file descriptors 4000..4999 over SFSYS, delivering samples as 32-bit floats.
#pragma once

#include "sfsys/sfsys.h"

#include <atomic>

// sndreadheader sets the analysis fields only for kinds that have them; envwindowsize alone is
// zeroed first.
struct SndProps {
    int samplerate, channels, filetype, sampleformat, headerformat, channelformat;
    int origsamplesize, origsamplerate, origchannels, formantsize;
    float analysisrate;
    int windowlength, decimation, envwindowsize;
};
// Can hold text after sndreadheader gives 1, as for plain float files without analysis properties,
// so test the result.
extern std::atomic<const char*> sndhdrerrtext;

int sndopenfile(const char* name, int flag, int writable);
int sndclosefile(int sndfd);
int sndreadheader(int sndfd, SndProps* props);
int sndreadpeaks(int sndfd, int count, PeakEntry* entries, std::uint32_t* timestamp);
int sndreadprop(int sndfd, const char* name, void* buffer, int size);
int sndgetformat(int sndfd, int* out);
int sndgetchanmask(int sndfd);
int sndgetchanformat(int sndfd, int* out);

// Counts samples, not frames; a short count means the end or a read error.
int sndreadfloats(float* buffer, int count, int sndfd, int rawints);
int sndsetpos(int sndfd, int offset, int whence);
int sndgetpos(int sndfd);
// Seeks to the end and back, refilling the buffer each time.
int sndgetsize(int sndfd);
