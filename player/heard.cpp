// What the callback delivered and when it is heard: written on the audio thread, read there for
// the reports and on the window thread once the stream has stopped.
#include "player/heard.h"

#include "field/powermap.h"

#include <algorithm>
#include <cmath>

namespace player {

float* levelsof(PlayerState* state, std::uint32_t entry) {
    const auto channels = std::size_t(state->props.channels);
    if (state->callback.heard.levels.size() < PlayHistory::capacity * channels) return nullptr;
    return state->callback.heard.levels.data() + (entry % PlayHistory::capacity) * channels;
}

// The channel covariance kept for a history entry; none for files that are not B-format.
float* covarianceof(PlayerState* state, std::uint32_t entry) {
    if (!state->covariances || state->callback.heard.covariance.empty()) return nullptr;
    return state->callback.heard.covariance.data() +
           (entry % PlayHistory::capacity) * std::size_t(state->covariances->size());
}

// The newest block heard by time now (a block of unknown time counts as heard when it is
// delivered), or -1 while none is.
std::int64_t newestheard(const PlayHistory& h, double now) {
    const std::uint32_t oldest =
        h.count > PlayHistory::capacity ? h.count - PlayHistory::capacity : 0;
    for (std::uint32_t i = h.count; i > oldest; --i) {
        const HeardBlock& b = h.blocks[(i - 1) % PlayHistory::capacity];
        if (b.dactime < 0 || b.dactime <= now) return i - 1;
    }
    return -1;
}

// Whether the last block delivered has been heard to its end by time now.
bool allheard(const PlayerState* state, double now) {
    const PlayHistory& h = state->callback.heard;
    if (h.count == 0) return true;
    const HeardBlock& b = h.blocks[(h.count - 1) % PlayHistory::capacity];
    return b.dactime < 0 || b.dactime + double(b.frames) / state->props.samplerate <= now;
}

// The newest block heard by time now when it was read for the newest seek, else none: then the
// place is the one asked for (or where the playback began).
const HeardBlock* heardhere(const PlayerState* state, double now, std::int64_t* entry) {
    *entry = newestheard(state->callback.heard, now);
    if (*entry < 0) return nullptr;
    const HeardBlock& b =
        state->callback.heard.blocks[std::uint32_t(*entry) % PlayHistory::capacity];
    return b.seek == state->seeks.load(std::memory_order_acquire) ? &b : nullptr;
}

std::int64_t placeasked(const PlayerState* state) {
    return state->seeks.load(std::memory_order_acquire) != state->startseek
               ? state->seekframe.load(std::memory_order_relaxed)
               : state->startframe;
}

std::uint32_t fileasked(const PlayerState* state) {
    return state->seeks.load(std::memory_order_acquire) != state->startseek
               ? state->seekfile.load(std::memory_order_relaxed)
               : state->startfile;
}

std::int64_t playheard(const PlayerState* state, double now, std::uint32_t* file) {
    if (file) *file = fileasked(state);
    if (state->callback.heard.count == 0) return placeasked(state);
    // No clock: everything delivered counts as heard.
    std::int64_t i;
    const HeardBlock* b = heardhere(state, now > 0 ? now : 1e300, &i);
    if (!b) return placeasked(state);
    const std::int64_t into = b->dactime < 0 || now <= 0
                                  ? b->frames
                                  : static_cast<std::int64_t>(std::clamp(
                                        std::floor((now - b->dactime) * state->props.samplerate),
                                        0.0, double(b->frames)));
    if (file) *file = b->handon && b->joint > 0 && into >= b->joint ? b->file + 1 : b->file;
    return frameat(b->fileframe, b->joint, into, b->length, b->handon);
}

double stoppedat(const PlayerState* state) {
    const double now = state->clock();
    const double finished = state->finishedat.load(std::memory_order_acquire);
    return finished > 0 ? std::min(finished, now) : now;
}

} // namespace player
