// One playback's life, from Play to Stop or the end of the data: the refill event, the output
// stream, the reading thread, in the order the window needs them, with one unwind for every
// failure. Only the player speaks to the audio library; the window calls it here.
#pragma once

#include "player/engine.h"
#include "player/playstate.h"

#include <portaudio.h>

#include <cstdint>
#include <memory>

// The audio library as a whole, for the window's start and end.
PaError audioinit();
void audioterminate();
const char* audioerrortext(PaError error);
void audiosleep(long ms);

// What Play does to the shared state before the stream opens: the ring empty, the counters
// cleared, the file at the place kept (playpos), where the reading goes on.
void playprepare(PlayerState* state);
// What Play does as the playback begins: the event where the callback finds it, the silent
// buffers that end it, and playing set.
void playbegin(PlayerState* state, RefillEvent* event, std::int32_t extrabuffers);
// The play buffer, and the storage of its ring for a file (channels x 4096 x playslots floats);
// none without memory.
std::unique_ptr<PlayBuffer> playnewbuffer();
float* playnewsamples(std::size_t count);
// Another file in the buffer, its storage laid out as the ring's slots: it starts at its
// beginning.
void playreset(PlayerState* state, int sndfd, const SndProps& props, float* samples);
// Drops what was read ahead and positions the file at this frame, where the next Play starts;
// only while no playback runs. False when the file cannot be positioned.
bool playdrop(PlayerState* state, std::int64_t frame);
// Back to the start of the file while no playback runs: false when the file cannot be positioned
// (the position is 0 all the same).
bool playrewind(PlayerState* state);
// Closes the file and lets its buffer go.
void playclosefile(PlayerState* state);

class PlaySession {
  public:
    // Why opening failed.
    enum class Failure { none, nodevice, noopen, nofinished, nothread };

    PlaySession() = default;
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // The refill event of the next playback; false when it cannot be had.
    bool makeevent();
    // The stream on the default output device with the file's channels and rate (32-bit float,
    // 4096 frames a buffer, no clipping, the device's low latency), its finished callback, and
    // the reading thread, held. On failure everything of this playback goes, the event too.
    Failure open(PlayerState* state, PaStreamParameters* params, PaError* error);
    // The playback's number, the event where the callback finds it, the silent tail that covers
    // the output latency too, and playing set; then the ring filled from where the file stands,
    // so that the first callback already has the file's first block. False after a read error.
    bool begin(PlayerState* state);
    // Lets the reading thread run and starts the stream.
    PaError start();
    bool stopped() const;
    PaError stop();
    PaError close(); // the stream; nullptr afterwards whatever the result
    // Ends the reading thread (it finishes a refill it began) and lets the event go.
    void endreader();

    PaStream* stream = nullptr;
    std::uint32_t number = 0; // of the playback begun last, as its messages carry it

  private:
    std::unique_ptr<RefillEvent> event;
    std::unique_ptr<ReadThread> reader;
};
