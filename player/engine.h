// The playback engine: the audio callback, the stream-finished callback and the reading thread,
// and what they use to meet without locks.
#pragma once

#include "player/playstate.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// A manual-reset event that neither the setter nor the resetter ever blocks on.
class RefillEvent {
  public:
    void set();
    void reset();
    void wait(); // until set
    bool isset() const { return signalled.load(std::memory_order_acquire) != 0; }

  private:
    std::atomic<std::uint32_t> signalled{0};
};

// What the audio thread left for the window since it last looked.
struct PlayMail {
    bool haspos = false;
    std::int64_t pos = 0; // the file frame being heard
    bool hasdone = false;
    std::uint32_t done = 0; // the playback that ended
    bool hasfailed = false;
    std::uint32_t failed = 0; // the playback whose reading failed, once the ring ran dry
};

// Messages from the audio thread to the window: the newest position report, the end of a
// playback and a failed read, handed over without a lock or an allocation. The window learns of
// them through a descriptor that becomes readable (an eventfd) and takes them with take().
class WindowMail {
  public:
    WindowMail();
    ~WindowMail();
    WindowMail(const WindowMail&) = delete;
    WindowMail& operator=(const WindowMail&) = delete;

    // Room for the levels of this many channels; only while no callback runs.
    void setchannels(int channels);
    // The position report, with the level of each channel of the block heard (levels holds the
    // channels given to setchannels; none: silence).
    void postpos(std::int64_t frames, const float* levels, const float* covariance = nullptr);
    void postdone(std::uint32_t playback);
    void postfailed(std::uint32_t playback);

    int descriptor() const { return efd; }
    // Clears the descriptor's signal, then reports what is waiting. levels, when given, receives
    // the levels of the newest position report.
    PlayMail take(std::vector<float>* levels = nullptr, std::vector<float>* covariance = nullptr);

  private:
    void signal();
    int efd;
    std::atomic<std::int64_t> pos{0};
    std::unique_ptr<std::atomic<float>[]> levels;
    // The channel covariance of the block heard (B-format), 16 x 16.
    std::atomic<float> covariance[256] = {};
    std::atomic<bool> hascovariance{false};
    int channels = 0;
    std::atomic<bool> pospending{false};
    std::atomic<std::uint32_t> doneplayback{0};
    std::atomic<bool> donepending{false};
    std::atomic<std::uint32_t> failedplayback{0};
    std::atomic<bool> failedpending{false};
};

// What Play does to the shared state before the stream opens: the ring empty, the counters
// cleared, the file at the place kept (playpos), where the reading goes on.
void playprepare(PlayerState* state);
// What Play does as the playback begins: the event where the callback finds it, the silent
// buffers that end it, and playing set; and what every end of a playback does first.
void playbegin(PlayerState* state, RefillEvent* event, std::int32_t extrabuffers);
void playend();
// Another file, its storage laid out as the ring's slots: it starts at its beginning.
void playsetfile(PlayerState* state, int sndfd, const SndProps& props, float* samples);
// Drops what was read ahead and positions the file at this frame, where the next Play starts;
// only while no playback runs. False when the file cannot be positioned.
bool playdrop(PlayerState* state, std::int64_t frame);

int playcallback(const void* input, void* output, unsigned long frames,
                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* userdata);
void playfinished(void* userdata);

// One block read into the next free slot of the ring, as the reading thread does it: false after
// a read error, which keeps what was read before it and raises readfailed with the reason.
bool playrefill(PlayerState* state);
// Fills every free slot, up to the end of the data: false after a read error, or when Play could
// not put the file where the playback starts.
bool playfill(PlayerState* state);

// The first file frame not yet heard at time now (the state's clock), from the blocks delivered:
// where a stopped playback resumes. Only once no callback runs.
std::int64_t playheard(const PlayerState* state, double now);

// The reading thread's routine: fills the ring on each signal of the event until stop is asked.
int readthread(PlayerState* state, RefillEvent* event, const std::atomic<bool>* stop);

// The reading thread of one playback: created held, let run, asked to end, always joined.
class ReadThread {
  public:
    ReadThread(PlayerState* state, RefillEvent* event);
    ~ReadThread(); // ends and joins the thread if that has not happened yet
    ReadThread(const ReadThread&) = delete;
    ReadThread& operator=(const ReadThread&) = delete;

    void release();
    // Asks the thread to end, wakes it, and waits until it has: it finishes a refill it began,
    // and touches neither the buffer nor the file afterwards.
    void end();

  private:
    PlayerState* state;
    RefillEvent* event;
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};
