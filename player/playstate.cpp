/*
 * Sizes the ring of blocks read ahead and holds the small helpers a playback's threads share. The
 * refill event is one atomic word: wait sleeps while it is 0, set raises it and wakes the
 * sleepers, and it stays raised until reset.
 */
#include "player/playstate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace player {

std::atomic<std::int32_t> playing{0};
std::atomic<RefillEvent*> waveOutEvent{nullptr};

int playslots(int samplerate, int channels) {
    // At 48000 Hz this is 17.6, so 18 blocks; at 192000 Hz the 71 are cut to 64.
    const double blocks = std::ceil(1.5 * std::max(samplerate, 0) / playframes);
    const int bytime = static_cast<int>(std::clamp(blocks, 8.0, 64.0));
    // Bytes in one block of floats: 256 channels make 4 MiB, so the 64 MiB hold 16 blocks and win
    // over the 18 for 48000 Hz.
    const std::int64_t block = std::int64_t(std::max(channels, 1)) * playframes * 4;
    const auto bybytes =
        static_cast<int>(std::max<std::int64_t>(4, (std::int64_t(64) << 20) / block));
    return std::min(bytime, bybytes);
}

double playclock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RefillEvent::set() {
    signalled.store(1, std::memory_order_release);
    signalled.notify_all();
}

void RefillEvent::reset() { signalled.store(0, std::memory_order_release); }

void RefillEvent::wait() {
    while (signalled.load(std::memory_order_acquire) == 0)
        signalled.wait(0, std::memory_order_acquire);
}

void playtrace(const PlayerState* state, const char* text) {
    if (state->trace) state->trace(text);
}

bool positionfile(PlayerState* state, std::int64_t frame) {
    // The position is set in samples over all channels, not in frames.
    const std::int64_t sample = frame * state->props.channels;
    return sndsetpos64(state->sndfd, sample, 0) >= 0;
}

void readfault(PlayerState* state) {
    std::snprintf(state->reader.readerror, sizeof state->reader.readerror, "%s", sferrstr());
}

} // namespace player
