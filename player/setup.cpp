// The window thread's part of a playback: the state set up while no callback or reading runs.
#include "player/setup.h"

#include "field/ambdec.h"
#include "field/binaural.h"
#include "field/rotation.h"
#include "player/heard.h"
#include "player/orientation.h"

#include <algorithm>

namespace player {

void playprepare(PlayerState* state) {
    state->playbuf->drop();
    state->callback.heard.count = 0;
    state->buffers_to_play = 0;
    state->buffers_played = 0;
    state->ringempty = 0;
    state->underflows = 0;
    state->nonfinite = 0;
    state->readfailed = false;
    state->callback.failureposted = false;
    state->reader.readerror[0] = '\0';
    state->reader.endqueued = false;
    state->reader.file = state->startfile;
    state->reader.length = state->fileframes;
    state->reader.fds[state->startfile % PlayerState::links] = state->sndfd;
    state->reader.lengths[state->startfile % PlayerState::links] = state->fileframes;
    // The place kept is where this playback starts; the file may stand elsewhere after a
    // positioning that failed, and reading from there would play the wrong frames.
    state->startframe = state->reader.nextframe = state->playpos.load();
    state->startseek = state->reader.readseek = state->callback.playedseek = state->seeks.load();
    state->callback.fadein = false;
    state->callback.offset = 0;
    state->callback.volume = state->volume.load(std::memory_order_relaxed); // no ramp at the start
    if (sndgetpos64(state->sndfd) != state->startframe * state->props.channels &&
        !positionfile(state, state->startframe)) {
        readfault(state);
        state->readfailed = true;
    }
    // Each playback starts a new stream for the renderer and the decoder: what they held was
    // dropped at Stop.
    if (state->binaural) state->binaural->reset();
    if (state->presetdecoder) state->presetdecoder->reset();
    // And starts turned as asked, without a move from wherever the last one ended.
    if (state->rotator && state->orientation) {
        bool straight = true;
        state->rotator->jump(state->orientation->heard(&straight));
        state->callback.turning = !straight;
    }
}

void playbegin(PlayerState* state, RefillEvent* event, std::int32_t extrabuffers) {
    waveOutEvent = event;
    playing = 1;
    state->extra_buffers = extrabuffers;
    state->tailbuffers = extrabuffers;
    state->finishedat.store(-1.0, std::memory_order_relaxed);
}

void playend() {
    playing = 0;
    waveOutEvent = nullptr;
}

void playsetfile(PlayerState* state, int sndfd, const SndProps& props, float* samples) {
    state->sndfd = sndfd;
    state->props = props;
    PlayBuffer* ring = state->playbuf;
    ring->samples = samples;
    const auto block = std::size_t(props.channels) * playframes;
    const std::size_t slots = std::size_t(playslots(props.samplerate, props.channels));
    ring->blocks.assign(slots, PlaySlot{});
    for (std::size_t i = 0; i < slots; ++i) {
        ring->blocks[i].samples = samples + i * block;
        ring->blocks[i].field =
            state->aformat ? samples + (slots + i) * block : samples + i * block;
        std::fill(ring->blocks[i].samples, ring->blocks[i].samples + block, 0.0f);
        std::fill(ring->blocks[i].field, ring->blocks[i].field + block, 0.0f);
        // The pairs after every slot's samples.
        if (state->headlocked) {
            float* pair = samples + slots * block + i * 2 * std::size_t(playframes);
            ring->blocks[i].headlocked = pair;
            std::fill(pair, pair + 2 * std::size_t(playframes), 0.0f);
        }
    }
    ring->drop();
    state->callback.heard.levels.assign(PlayHistory::capacity * std::size_t(props.channels), 0.0f);
    state->callback.heard.count = 0;
    state->callback.ears.assign(2 * std::size_t(playframes), 0.0f);
    state->callback.turned.clear(); // made by the player for a file it can turn
    state->rotator = nullptr;       // set by the player for B-format
    state->binaural = nullptr;      // set up again at Play, for this file's layout
    state->playpos = 0;
    state->startframe = state->reader.nextframe = 0;
    const std::int64_t count = sndgetsize64(sndfd);
    state->fileframes = count > 0 && props.channels > 0 ? count / props.channels : 0;
    state->buffers_played = 0;
    state->buffers_to_play = 0;
}

void playsetrotator(PlayerState* state, field::Rotator* rotator) {
    state->rotator = rotator;
    if (rotator)
        state->callback.turned.assign(std::size_t(state->props.channels) * playframes, 0.0f);
    else
        state->callback.turned.clear();
}

bool playdrop(PlayerState* state, std::int64_t frame) {
    if (state->playbuf) state->playbuf->drop();
    state->callback.offset = 0;
    state->callback.heard.count = 0;
    frame = std::max<std::int64_t>(frame, 0);
    const bool moved = positionfile(state, frame);
    state->playpos = frame;
    return moved;
}

} // namespace player
