// The reading thread: fills the ring ahead of the callback.
#pragma once

#include "player/playstate.h"

#include <atomic>
#include <thread>

namespace player {

// One block read into the next free slot of the ring, as the reading thread does it: false after
// a read error, which keeps what was read before it and raises readfailed with the reason.
bool playrefill(PlayerState* state);
// Fills every free slot, up to the end of the data: false after a read error, or when Play could
// not put the file where the playback starts. Also run on the window thread before the stream
// starts, while the reading thread is held.
bool playfill(PlayerState* state);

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

} // namespace player
