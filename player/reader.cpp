// The reading thread: fills the ring ahead of the callback, follows seeks and loops.
#include "player/reader.h"

#include "field/adm.h"
#include "field/aformat.h"
#include "field/convention.h"
#include "field/finite.h"

#include <algorithm>
#include <cstdio>

namespace player {

namespace {

// Asked to go elsewhere: what follows is read from there, end of the data and all. False when
// the file cannot be positioned there.
bool takeseek(PlayerState* state) {
    const std::uint32_t seek = state->seeks.load(std::memory_order_acquire);
    if (seek == state->reader.readseek) return true;
    state->reader.readseek = seek;
    if (state->aformat) state->aformat->reset(); // a new stream
    // Elsewhere in a file still heard after the next ones were read on into: back to it, the
    // ones after it given back to be read on into again at its end.
    ReaderPart& r = state->reader;
    const std::uint32_t want = state->seekfile.load(std::memory_order_relaxed);
    if (want != r.file && r.file - want < PlayerState::links) {
        for (std::uint32_t g = want + 1; g != r.file + 1; ++g) {
            PlayerState::Link& l = state->follow[g % PlayerState::links];
            l.frames.store(r.lengths[g % PlayerState::links], std::memory_order_relaxed);
            l.fd.store(r.fds[g % PlayerState::links], std::memory_order_release);
        }
        state->sndfd = r.fds[want % PlayerState::links];
        r.length = r.lengths[want % PlayerState::links];
        r.file = want;
        if (state->convention) state->convention->reset();
    }
    state->reader.nextframe = state->seekframe.load(std::memory_order_relaxed);
    state->reader.endqueued = false;
    state->extra_buffers.store(state->tailbuffers, std::memory_order_relaxed);
    if (positionfile(state, state->reader.nextframe)) return true;
    readfault(state);
    state->readfailed.store(true, std::memory_order_release);
    return false;
}

// The head-locked pair of the frames just read into the slot from frame at on (silence where
// none came).
void readpair(const PlayerState* state, PlaySlot& slot, int fd, int at, int frames) {
    if (!state->headlocked || !slot.headlocked || frames <= 0) return;
    float* to = slot.headlocked + 2 * std::size_t(at);
    const int got = std::max(sndreadheadlocked(fd, to, frames), 0);
    std::fill(to + 2 * std::size_t(got), to + 2 * std::size_t(frames), 0.0f);
}

} // namespace

bool playrefill(PlayerState* state) {
    PlayBuffer* ring = state->playbuf;
    if (!takeseek(state)) return false;
    const std::uint32_t seek = state->reader.readseek;
    if (state->reader.endqueued || ring->ready() >= ring->capacity()) return true;
    PlaySlot& slot = ring->back();
    const int channels = state->props.channels;
    const int n = channels * playframes;
    int r = sndreadfloats(slot.samples, n, state->sndfd, 0);
    bool failed = r < 0 || sndreadfailed(state->sndfd) != 0;
    if (failed) readfault(state);
    r = std::max(r, 0);
    readpair(state, slot, state->sndfd, 0, r / channels);
    std::int64_t fileframe = state->reader.nextframe;
    state->reader.nextframe += r / channels;
    const std::uint32_t file = state->reader.file;
    // The end of the data with the next file of the queue opened: read on into it in the same
    // block, so that its first frame follows this one's last.
    bool handon = false;
    int handjoint = 0;
    if (!failed && r < n && !state->loop.load(std::memory_order_relaxed)) {
        ReaderPart& part = state->reader;
        PlayerState::Link& link = state->follow[(part.file + 1) % PlayerState::links];
        const int next = link.fd.exchange(-1, std::memory_order_acq_rel);
        if (next >= 0) {
            r -= r % channels;
            state->sndfd = next;
            part.length = link.frames.load(std::memory_order_relaxed);
            ++part.file;
            part.fds[part.file % PlayerState::links] = next;
            part.lengths[part.file % PlayerState::links] = part.length;
            part.nextframe = 0;
            // Its levels are its own.
            if (state->convention) state->convention->reset();
            int more =
                positionfile(state, 0) ? sndreadfloats(slot.samples + r, n - r, next, 0) : -1;
            failed = more < 0 || sndreadfailed(next) != 0;
            if (failed) readfault(state);
            more = std::max(more, 0);
            part.nextframe = more / channels;
            handjoint = r / channels;
            handon = r > 0;
            if (!handon) fileframe = 0; // the block is the next file's alone
            r += more;
        }
    }
    // Looping: the end of the data goes on with its start in the same block (as often as a short
    // file needs), so the joint is as seamless as the file.
    // The joint is the first place inside the block where the file begins again: a block that
    // itself begins with the file's start has its joint where the file begins once more.
    int joint = -1;
    bool fromstart = false;
    while (!failed && r < n && state->loop.load(std::memory_order_relaxed) &&
           state->reader.length > 0) {
        r -= r % channels;
        if (r == 0)
            fromstart = true;
        else if (joint < 0)
            joint = r / channels;
        if (!positionfile(state, 0)) {
            readfault(state);
            failed = true;
            break;
        }
        state->reader.nextframe = 0;
        int more = sndreadfloats(slot.samples + r, n - r, state->sndfd, 0);
        failed = more < 0 || sndreadfailed(state->sndfd) != 0;
        if (failed) readfault(state);
        more = std::max(more, 0);
        readpair(state, slot, state->sndfd, r / channels, more / channels);
        r += more;
        state->reader.nextframe += more / channels;
        if (more == 0) break; // nothing there any more
    }
    if (fromstart) fileframe = 0;
    // Ending exactly at the file's end, looping: the file begins again right after the block.
    if (!failed && joint < 0 && r == n && state->loop.load(std::memory_order_relaxed) &&
        state->reader.nextframe == state->reader.length)
        joint = n / channels;
    slot.silent = false;
    if (r == 0 && !failed) {
        if (state->extra_buffers.fetch_sub(1, std::memory_order_relaxed) > 0) {
            std::fill(slot.samples, slot.samples + n, 0.0f);
            if (slot.headlocked) std::fill(slot.headlocked, slot.headlocked + 2 * playframes, 0.0f);
            r = n;
            slot.silent = true;
        } else {
            state->reader.endqueued = true;
        }
    }
    // A short read leaves stale samples behind the new ones; framesize keeps them from playing.
    const int framesize = r / channels;
    if (!failed || framesize > 0) {
        // Nothing that is not a number goes further than the ring: not into a filter's state,
        // the meters, the map or the device.
        // A file its ADM describes is made ambiX first: FuMa's W grows by root 2 on the way, which
        // can take a sample near the largest float past what a float holds.
        if (state->adm) field::admtoambix(*state->adm, slot.samples, framesize);
        if (const std::size_t bad = field::zerononfinite(slot.samples, std::size_t(r)))
            state->nonfinite.fetch_add(bad, std::memory_order_relaxed);
        if (slot.headlocked) field::zerononfinite(slot.headlocked, 2 * std::size_t(framesize));
        // An A-format file's capsules, made into the field here, never on the audio thread.
        // (Samples near the largest float can grow past it on the way: those become 0 too.)
        if (state->aformat) {
            state->aformat->process(slot.samples, framesize, slot.field);
            field::zerononfinite(slot.field, std::size_t(r));
        }
        if (state->convention) {
            state->convention->add(slot.field, framesize);
            const field::ConventionVerdict v = state->convention->verdict();
            state->firstorder.store(float(v.firstorder), std::memory_order_relaxed);
            state->vertical.store(v.otherorder ? float(v.vertical) : -1.0f,
                                  std::memory_order_relaxed);
            state->conventionsaid.store(v.known ? int(v.convention) : -1,
                                        std::memory_order_relaxed);
        }
        slot.framesize = framesize;
        slot.fileframe = fileframe;
        slot.joint = handon ? handjoint : joint > 0 ? joint : 0;
        slot.handon = handon;
        // A block of the next file alone (it began at a block's start) is that file's.
        slot.file = handon ? file : state->reader.file;
        slot.length = state->reader.length;
        slot.seek = seek;
        ring->filled.fetch_add(1, std::memory_order_release);
        char line[40];
        std::snprintf(line, sizeof line, "\nframesize = %d", framesize);
        playtrace(state, line);
        state->buffers_to_play.fetch_add(1, std::memory_order_relaxed);
    }
    // Raised after what was read before the error is in the ring: it all plays first.
    if (failed) state->readfailed.store(true, std::memory_order_release);
    return !failed;
}

bool playfill(PlayerState* state) {
    if (state->readfailed.load(std::memory_order_acquire) || !takeseek(state)) return false;
    while (!state->reader.endqueued && state->playbuf->ready() < state->playbuf->capacity())
        if (!playrefill(state)) return false;
    return true;
}

int readthread(PlayerState* state, RefillEvent* event, const std::atomic<bool>* stop) {
    for (;;) {
        event->wait();
        // Reset before looking at the work, so that a signal given meanwhile is never lost, and
        // look at the stop request after the reset for the same reason.
        event->reset();
        if (stop->load(std::memory_order_acquire)) break;
        if (!playfill(state)) {
            playtrace(state,
                      " readthread: File Read Error"); // the ring plays out, then the window hears
            break;
        }
    }
    return 0;
}

ReadThread::ReadThread(PlayerState* s, RefillEvent* e) : state(s), event(e) {
    thread = std::thread([this] {
        // Held until released, so that Play can set everything up first.
        while (!go.load(std::memory_order_acquire)) go.wait(false, std::memory_order_acquire);
        if (!stop.load(std::memory_order_acquire)) readthread(state, event, &stop);
    });
}

ReadThread::~ReadThread() { end(); }

void ReadThread::release() {
    go.store(true, std::memory_order_release);
    go.notify_all();
}

void ReadThread::end() {
    if (!thread.joinable()) return;
    stop.store(true, std::memory_order_release);
    release();
    event->set();
    thread.join();
}

} // namespace player
