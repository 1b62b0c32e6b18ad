// SFSYS: the soundfile system. Integer descriptors 1000..1999 for RIFF WAVE, AIFF and AIFC files;
// every operation returns a descriptor, a count or 0, or -1 with the reason in sferrcode/sferrtext.
#pragma once

#include <atomic>
#include <cstdint>

struct PeakEntry {
    float value;
    std::uint32_t position;
}; // 8 bytes, in this order

// The last error: process-wide, never cleared by a success. Atomic, so that the reading thread and
// the window thread never race on them; they read like plain globals (`sferrcode == 105`).
extern std::atomic<int> sferrcode;
extern std::atomic<const char*> sferrtext;

int sfstartup(const char* progname);
void sffinish();
const char* sferrstr();

int sfopenfile(const char* name, int mode); // mode 0 read-only, else read-write
int sfclosefile(int sfd);

int sfreadsamples(int sfd, void* buffer, int count);
int sfwritesamples(int sfd, const void* buffer, int count);
int sfwriteblocks(int sfd, const void* buffer, int count);
int sfseek(int sfd, int offset, int whence);
int sfseekblocks(int sfd, int offset, int whence);
int sfgetsize(int sfd);
int sfresize(int sfd, int delta);

int sfreadprop(int sfd, const char* name, void* buffer, int size);
int sfwriteprop(int sfd, const char* name, const void* data, int size);
int sfreadpeaks(int sfd, int count, PeakEntry* entries, std::uint32_t* timestamp);
int sfgetformat(int sfd, int* out);
int sfgetchanmask(int sfd);
int sfgetvalidmask(int sfd);
int sfgetchanformat(int sfd, int* out);
int sfgetmaxamp(int sfd, float* out);
