// What the window, the audio callback and the reading thread share during playback.
#pragma once

#include "snd/snd.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The one buffer that the callback and the reading thread hand back and forth.
struct PlayBuffer {
    float* samples = nullptr;               // 4096 frames of the open file; none without a file
    std::atomic<std::int32_t> framesize{0}; // frames to deliver; 0 marks the end of the data
    std::atomic<std::int32_t> refill{0};    // 1: the callback took the buffer; 0: refilled
};

class BinauralRenderer;

struct PlayerState {
    SndProps props{};
    int sndfd = -1;
    PlayBuffer* playbuf = nullptr;
    std::atomic<std::uint32_t> playpos{0};
    std::atomic<std::int32_t> buffers_played{0};
    std::atomic<std::int32_t> buffers_to_play{0};
    std::atomic<std::int32_t> extra_buffers{0};
    std::atomic<bool> decode{false};
    // One level a channel for the block the callback delivers; sized for the file at Open, so
    // that the callback never allocates.
    std::vector<float> levels;
    // Headphones: the renderer of this playback (set while idle, none for loudspeakers), and the
    // two channels it made of the block in the buffer, rendered by whoever refilled it.
    BinauralRenderer* binaural = nullptr;
    std::vector<float> ears;
    // A first-order ambiX file to decode: converted to the square decoder's convention first.
    std::atomic<bool> ambix{false};
};

// The channels the output stream carries.
inline int outputchannels(const PlayerState* s) { return s->binaural ? 2 : s->props.channels; }

// 1 while a playback is active.
extern std::atomic<std::int32_t> playing;

constexpr int playframes = 4096;
