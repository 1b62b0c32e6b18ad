#include "player/playstate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

std::atomic<std::int32_t> playing{0};
std::atomic<RefillEvent*> waveOutEvent{nullptr};

int playslots(int samplerate) {
    const double blocks = std::ceil(1.5 * std::max(samplerate, 0) / playframes);
    return static_cast<int>(std::clamp(blocks, 8.0, 64.0));
}

double playclock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
