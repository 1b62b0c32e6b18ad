// The audio thread: the callback that delivers each period and the stream-finished callback.
// No allocation, no lock and no trace here.
#include "player/callback.h"

#include "field/ambdec.h"
#include "field/ambisonics.h"
#include "field/binaural.h"
#include "field/chain.h"
#include "field/decoder.h"
#include "field/finite.h"
#include "field/meter.h"
#include "field/powermap.h"
#include "field/rotation.h"
#include "player/heard.h"
#include "player/loudnessfeed.h"
#include "player/mailbox.h"
#include "player/orientation.h"

#include <algorithm>

namespace player {

namespace {

// A few milliseconds of linear fade at a seek's joint, into the block (in) or out of it.
void fade(float* out, int channels, std::int32_t frames, bool in, int rate) {
    const std::int32_t n = std::min(frames, std::max(1, rate / 200));
    for (std::int32_t i = 0; i < n; ++i) {
        const float gain = float(i + 1) / float(n + 1);
        float* f = out + std::size_t(in ? i : frames - 1 - i) * std::size_t(channels);
        for (int c = 0; c < channels; ++c) f[c] *= gain;
    }
}

enum class Fade { none, in, out };

// Writes a period of piece frames from a slot, from its frame offset on, and notes when it will be
// heard. What may change while playing (the rotation, Decode, the renderer) is applied here, into
// the output: a slot is never changed, so no block is ever turned or decoded twice.
void deliver(PlayerState* state, const PlaySlot& slot, std::int32_t offset, float* out,
             std::int32_t piece, double dactime, Fade fading = Fade::none) {
    const int channels = state->props.channels;
    const auto ch = std::size_t(channels);
    const std::int32_t n = std::clamp(slot.framesize - offset, 0, piece);
    const float* from = slot.samples + std::size_t(offset) * ch;
    PlayHistory& h = state->callback.heard;
    HeardBlock& b = h.blocks[h.count % PlayHistory::capacity];
    b.dactime = dactime;
    b.frames = slot.silent ? 0 : n;
    b.seek = slot.seek;
    b.fileframe = slot.silent
                      ? slot.fileframe
                      : frameat(slot.fileframe, slot.joint, offset, slot.length, slot.handon);
    // A period past a hand-on's joint is the next file's alone.
    const bool past = slot.joint > 0 && slot.joint <= offset;
    b.handon = slot.handon && !past;
    b.file = slot.handon && past ? slot.file + 1 : slot.file;
    b.length = slot.length;
    // A loop's joint, counted from this period's first frame: the slot's, or the file's end.
    b.joint = slot.joint <= 0 ? 0
              : !past         ? slot.joint - offset
              : slot.handon   ? 0
                              : static_cast<std::int32_t>(slot.length - b.fileframe);
    // The file's own channels, before any decoding: what the meters are labelled with.
    if (float* levels = levelsof(state, h.count)) field::channelpeaks(from, n, channels, levels);
    ++h.count;

    // The field turned as asked; nothing is done while it points straight ahead and did so for
    // the last period, so that the output is then the file's own.
    const float* sound = slot.field + std::size_t(offset) * ch;
    const float* in = sound;
    if (state->rotator && state->orientation && n > 0) {
        bool straight = true;
        const field::Matrix3 r = state->orientation->heard(&straight);
        if (!straight || state->callback.turning) {
            std::copy(sound, sound + std::size_t(n) * ch, state->callback.turned.data());
            field::turnblock(*state->rotator, state->callback.turned.data(), n, channels, r);
            in = state->callback.turned.data();
        }
        state->callback.turning = !straight;
    }
    // Where the sound comes from, as it is heard (turned): for the map, with the levels.
    if (float* c = covarianceof(state, h.count - 1)) state->covariances->make(in, n, c);

    // Then as the chain that renders files delivers it. A short last block is delivered whole:
    // the rest of its period carries the start of the renderer's or decoder's tail, which the
    // silent buffers after it go on with.
    field::Stage stage;
    stage.channels = channels;
    if (state->binaural) {
        if (slot.framesize == 0) return;
        stage.delivery = field::Delivery::headphones;
        stage.renderer = state->binaural;
        stage.ears = state->callback.ears.data();
    } else if (state->presetdecoder) {
        stage.delivery = field::Delivery::preset;
        stage.decoder = state->presetdecoder;
    } else if (state->decode.load(std::memory_order_relaxed) && channels == 4) {
        stage.delivery = field::Delivery::square;
        stage.ambix = state->ambix.load(std::memory_order_relaxed);
    }
    // A field's head-locked pair, unturned, beside it.
    if (slot.headlocked && !slot.silent && state->headlockedto[0] >= 0) {
        stage.headlocked = slot.headlocked + 2 * std::size_t(offset);
        stage.outputs = outputchannels(state);
        stage.left = state->headlockedto[0];
        stage.right = state->headlockedto[1];
    }
    field::deliverturned(stage, in, n, piece, out);
    if (fading != Fade::none)
        fade(out, outputchannels(state), n, fading == Fade::in, state->props.samplerate);
    const std::size_t samples = std::size_t(piece) * std::size_t(outputchannels(state));
    if (state->gain != 1.0f)
        for (std::size_t i = 0; i < samples; ++i) out[i] *= state->gain;
    if (state->loudness) state->loudness->push(out, piece);
    // The listener's volume, after what is measured, ramped across the period from where the
    // last one ended so that a change does not click; at unity the samples go out as they are.
    const float target = state->volume.load(std::memory_order_relaxed);
    float& now = state->callback.volume;
    if (target != 1.0f || now != 1.0f) {
        const auto outs = std::size_t(outputchannels(state));
        for (std::int32_t f = 0; f < piece; ++f) {
            const float g = now + (target - now) * float(f + 1) / float(piece);
            for (std::size_t c = 0; c < outs; ++c) out[std::size_t(f) * outs + c] *= g;
        }
        now = target;
    }
}

// Tells the window which block is being heard, with its levels.
void report(PlayerState* state, double now) {
    const std::uint32_t seeks = state->seeks.load(std::memory_order_acquire);
    std::int64_t i;
    const HeardBlock* b = heardhere(state, now, &i);
    const std::int64_t pos = b ? b->fileframe : placeasked(state);
    state->playpos.store(pos, std::memory_order_relaxed);
    if (state->mail)
        state->mail->postpos(pos, i < 0 ? nullptr : levelsof(state, std::uint32_t(i)),
                             i < 0 ? nullptr : covarianceof(state, std::uint32_t(i)), seeks,
                             b ? b->file : fileasked(state));
}

void wakereader() {
    if (RefillEvent* event = waveOutEvent.load(std::memory_order_acquire))
        if (!event->isset()) event->set();
}

} // namespace

int playcallback(const void*, void* output, unsigned long frames,
                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                 void* userdata) {
    // Set on whichever thread the audio library calls from: a filter decaying into denormal
    // numbers would take several times as long.
    field::flushdenormals();
    auto* state = static_cast<PlayerState*>(userdata);
    auto* out = static_cast<float*>(output);
    // Silence whatever happens: after Stop the device may still drain this buffer.
    std::fill(out, out + std::size_t(frames) * std::size_t(outputchannels(state)), 0.0f);
    if (playing.load(std::memory_order_acquire) == 0) return paContinue;
    if (flags & paOutputUnderflow) state->underflows.fetch_add(1, std::memory_order_relaxed);

    // How far ahead the device will play this block, moved onto the player's clock; without the
    // stream's timing every block counts as heard when it is delivered.
    const double now = state->clock();
    const double dactime = time && time->outputBufferDacTime > 0 && time->currentTime > 0
                               ? now + (time->outputBufferDacTime - time->currentTime)
                               : -1.0;
    PlayBuffer* ring = state->playbuf;
    // The device's period: a whole block, or a part of one for the headphone stream.
    const auto piece = static_cast<std::int32_t>(std::min<unsigned long>(frames, playframes));
    int result = paContinue;
    bool delivered = false;
    const std::uint32_t seek = state->seeks.load(std::memory_order_acquire);
    if (seek != state->callback.playedseek) {
        // Elsewhere: the period due now still plays, fading out, which gives the reading thread
        // a period to read the new place; the rest read for the old place goes below.
        state->callback.playedseek = seek;
        state->callback.fadein = true;
        if (ring->ready() > 0) {
            const PlaySlot& slot = ring->front();
            if (slot.seek != seek && slot.framesize > state->callback.offset && !slot.silent) {
                deliver(state, slot, state->callback.offset, out, piece, dactime, Fade::out);
                state->buffers_played.fetch_add(1, std::memory_order_relaxed);
                delivered = true;
            }
        }
    }
    // Blocks read for an earlier seek never play, nor does their end of the data.
    bool dropped = false;
    while (ring->ready() > 0 && ring->front().seek != seek) {
        ring->taken.fetch_add(1, std::memory_order_release);
        state->callback.offset = 0;
        dropped = true;
    }
    if (dropped) wakereader();

    if (delivered) {
    } else if (ring->ready() == 0) {
        // Nothing read ahead: silence this period. After a read error everything read has been
        // delivered, and once it has been heard the window is told; otherwise the reading fell
        // behind (unless it is still reading the place just asked for).
        if (!state->readfailed.load(std::memory_order_acquire)) {
            if (!state->callback.fadein) state->ringempty.fetch_add(1, std::memory_order_relaxed);
        } else if (!state->callback.failureposted && allheard(state, now)) {
            state->callback.failureposted = true;
            if (state->mail) state->mail->postfailed(state->number.load(std::memory_order_acquire));
        }
    } else {
        const PlaySlot& slot = ring->front();
        const bool data = slot.framesize > 0 && !slot.silent;
        deliver(state, slot, state->callback.offset, out, piece, dactime,
                data && state->callback.fadein ? Fade::in : Fade::none);
        state->callback.fadein = false;
        state->callback.offset += piece;
        // The block is taken once all of it has been delivered (the end of the data at once).
        if (state->callback.offset >= slot.framesize) {
            state->callback.offset = 0;
            if (slot.framesize == 0) result = paComplete;
            ring->taken.fetch_add(1, std::memory_order_release);
            state->buffers_played.fetch_add(1, std::memory_order_relaxed);
            // The reading thread is woken when half the ring is free, not every period.
            if (data && ring->ready() <= ring->capacity() / 2) wakereader();
        }
    }
    report(state, now);
    return result;
}

void playfinished(void* userdata) {
    // Tracing allocates and may lock: the window thread traces the end when it takes it.
    auto* state = static_cast<PlayerState*>(userdata);
    state->finishedat.store(state->clock(), std::memory_order_release);
    if (state->mail) state->mail->postdone(state->number.load(std::memory_order_acquire));
}

} // namespace player
