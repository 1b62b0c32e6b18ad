#include "player/engine.h"

#include "player/ambdec.h"
#include "player/ambisonics.h"
#include "player/binaural.h"
#include "player/decoder.h"
#include "player/meter.h"
#include "player/orientation.h"
#include "player/powermap.h"
#include "player/rotation.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
void trace(const PlayerState* state, const char* text) {
    if (state->trace) state->trace(text);
}
} // namespace

void RefillEvent::set() {
    signalled.store(1, std::memory_order_release);
    signalled.notify_all();
}

void RefillEvent::reset() { signalled.store(0, std::memory_order_release); }

void RefillEvent::wait() {
    while (signalled.load(std::memory_order_acquire) == 0)
        signalled.wait(0, std::memory_order_acquire);
}

WindowMail::WindowMail() : efd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WindowMail::~WindowMail() {
    if (efd >= 0) ::close(efd);
}

void WindowMail::signal() {
    // A counter write: it never blocks (the counter cannot come near overflowing) and takes no
    // lock that another thread could hold.
    std::uint64_t one = 1;
    ssize_t r;
    do {
        r = ::write(efd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void WindowMail::setchannels(int n) {
    levels.reset(n > 0 ? new std::atomic<float>[std::size_t(n)] : nullptr);
    channels = n > 0 ? n : 0;
    for (int c = 0; c < channels; ++c) levels[c].store(0.0f, std::memory_order_relaxed);
}

void WindowMail::postpos(std::int64_t frames, const float* blocklevels, const float* cov) {
    pos.store(frames, std::memory_order_relaxed);
    if (cov)
        for (int i = 0; i < 256; ++i) covariance[i].store(cov[i], std::memory_order_relaxed);
    hascovariance.store(cov != nullptr, std::memory_order_relaxed);
    for (int c = 0; c < channels; ++c)
        levels[c].store(blocklevels ? blocklevels[c] : 0.0f, std::memory_order_relaxed);
    pospending.store(true, std::memory_order_release);
    signal();
}

void WindowMail::postdone(std::uint32_t which) {
    doneplayback.store(which, std::memory_order_relaxed);
    donepending.store(true, std::memory_order_release);
    signal();
}

void WindowMail::postfailed(std::uint32_t which) {
    failedplayback.store(which, std::memory_order_relaxed);
    failedpending.store(true, std::memory_order_release);
    signal();
}

PlayMail WindowMail::take(std::vector<float>* out, std::vector<float>* cov) {
    std::uint64_t count;
    while (::read(efd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    PlayMail m;
    m.haspos = pospending.exchange(false, std::memory_order_acquire);
    m.pos = pos.load(std::memory_order_relaxed);
    m.hasdone = donepending.exchange(false, std::memory_order_acquire);
    m.done = doneplayback.load(std::memory_order_relaxed);
    m.hasfailed = failedpending.exchange(false, std::memory_order_acquire);
    m.failed = failedplayback.load(std::memory_order_relaxed);
    if (cov && m.haspos) {
        cov->clear();
        if (hascovariance.load(std::memory_order_relaxed))
            for (int i = 0; i < 256; ++i)
                cov->push_back(covariance[i].load(std::memory_order_relaxed));
    }
    if (out && m.haspos) {
        out->resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            (*out)[std::size_t(c)] = levels[c].load(std::memory_order_relaxed);
    }
    return m;
}

namespace {

float* levelsof(PlayerState* state, std::uint32_t entry) {
    const auto channels = std::size_t(state->props.channels);
    if (state->heard.levels.size() < PlayHistory::capacity * channels) return nullptr;
    return state->heard.levels.data() + (entry % PlayHistory::capacity) * channels;
}

// The channel covariance kept for a history entry; none for files that are not B-format.
float* covarianceof(PlayerState* state, std::uint32_t entry) {
    if (!state->covariances || state->heard.covariance.empty()) return nullptr;
    return state->heard.covariance.data() + (entry % PlayHistory::capacity) * 256;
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

// Writes one slot to the output and notes when it will be heard. What may change while playing
// (Decode, the renderer) is applied here, into the output: a slot is never changed, so no block
// is ever decoded twice.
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
    PlayHistory& h = state->heard;
    HeardBlock& b = h.blocks[h.count % PlayHistory::capacity];
    b.dactime = dactime;
    b.frames = slot.silent ? 0 : n;
    b.seek = slot.seek;
    b.fileframe = slot.silent ? slot.fileframe
                              : frameat(slot.fileframe, slot.joint, offset, state->fileframes);
    // A loop's joint, counted from this period's first frame: the slot's, or the file's end.
    b.joint = slot.joint <= 0       ? 0
              : slot.joint > offset ? slot.joint - offset
                                    : static_cast<std::int32_t>(state->fileframes - b.fileframe);
    // The file's own channels, before any decoding: what the meters are labelled with.
    if (float* levels = levelsof(state, h.count)) channelpeaks(from, n, channels, levels);
    ++h.count;

    // The field turned as asked; nothing is done while it points straight ahead and did so for
    // the last period, so that the output is then the file's own.
    const float* in = from;
    if (state->rotator && state->orientation && n > 0) {
        bool straight = true;
        const Matrix3 r = state->orientation->heard(&straight);
        if (!straight || state->turning) {
            std::copy(from, from + std::size_t(n) * ch, state->turned.data());
            state->rotator->process(state->turned.data(), n, r);
            in = state->turned.data();
        }
        state->turning = !straight;
    }
    // Where the sound comes from, as it is heard (turned): for the map, with the levels.
    if (float* c = covarianceof(state, h.count - 1)) state->covariances->make(in, n, c);

    if (state->binaural) {
        // A short last block is delivered whole: the rest of its period carries the start of the
        // convolution's tail, which the silent buffers after it go on with.
        if (slot.framesize == 0) return;
        state->binaural->render(in, n, state->ears.data());
        std::copy(state->ears.data(), state->ears.data() + 2 * std::size_t(piece), out);
    } else if (state->speakers) {
        state->speakers->process(in, n, out);
    } else {
        std::copy(in, in + std::size_t(n) * ch, out);
        if (state->decode.load(std::memory_order_relaxed) && channels == 4) {
            if (state->ambix.load(std::memory_order_relaxed)) firstorderambixtofuma(out, n);
            squaredecode(out, n);
        }
    }
    if (fading != Fade::none)
        fade(out, outputchannels(state), n, fading == Fade::in, state->props.samplerate);
}

// Whether the last block delivered has been heard to its end by time now.
bool allheard(const PlayerState* state, double now) {
    const PlayHistory& h = state->heard;
    if (h.count == 0) return true;
    const HeardBlock& b = h.blocks[(h.count - 1) % PlayHistory::capacity];
    return b.dactime < 0 || b.dactime + double(b.frames) / state->props.samplerate <= now;
}

// The newest block heard by time now when it was read for the newest seek, else none: then the
// place is the one asked for (or where the playback began).
const HeardBlock* heardhere(const PlayerState* state, double now, std::int64_t* entry) {
    *entry = newestheard(state->heard, now);
    if (*entry < 0) return nullptr;
    const HeardBlock& b = state->heard.blocks[std::uint32_t(*entry) % PlayHistory::capacity];
    return b.seek == state->seeks.load(std::memory_order_acquire) ? &b : nullptr;
}

std::int64_t placeasked(const PlayerState* state) {
    return state->seeks.load(std::memory_order_acquire) != state->startseek
               ? state->seekframe.load(std::memory_order_relaxed)
               : state->startframe;
}

// Tells the window which block is being heard, with its levels.
void report(PlayerState* state, double now) {
    std::int64_t i;
    const HeardBlock* b = heardhere(state, now, &i);
    const std::int64_t pos = b ? b->fileframe : placeasked(state);
    state->playpos.store(pos, std::memory_order_relaxed);
    if (state->mail)
        state->mail->postpos(pos, i < 0 ? nullptr : levelsof(state, std::uint32_t(i)),
                             i < 0 ? nullptr : covarianceof(state, std::uint32_t(i)));
}

bool positionfile(PlayerState* state, std::int64_t frame) {
    const std::int64_t sample = frame * state->props.channels;
    return sndsetpos64(state->sndfd, sample, 0) >= 0;
}

void readfault(PlayerState* state) {
    std::snprintf(state->readerror, sizeof state->readerror, "%s", sferrstr());
}

void wakereader() {
    if (RefillEvent* event = waveOutEvent.load(std::memory_order_acquire))
        if (!event->isset()) event->set();
}

} // namespace

void playprepare(PlayerState* state) {
    state->playbuf->drop();
    state->heard.count = 0;
    state->buffers_to_play = 0;
    state->buffers_played = 0;
    state->ringempty = 0;
    state->underflows = 0;
    state->readfailed = false;
    state->failureposted = false;
    state->readerror[0] = '\0';
    state->endqueued = false;
    // The place kept is where this playback starts; the file may stand elsewhere after a
    // positioning that failed, and reading from there would play the wrong frames.
    state->startframe = state->nextframe = state->playpos.load();
    state->startseek = state->readseek = state->playedseek = state->seeks.load();
    state->fadein = false;
    state->offset = 0;
    if (sndgetpos64(state->sndfd) != state->startframe * state->props.channels &&
        !positionfile(state, state->startframe)) {
        readfault(state);
        state->readfailed = true;
    }
    // Each playback starts a new stream for the renderer and the decoder: what they held was
    // dropped at Stop.
    if (state->binaural) state->binaural->reset();
    if (state->speakers) state->speakers->reset();
    // And starts turned as asked, without a move from wherever the last one ended.
    if (state->rotator && state->orientation) {
        bool straight = true;
        state->rotator->jump(state->orientation->heard(&straight));
        state->turning = !straight;
    }
}

void playbegin(PlayerState* state, RefillEvent* event, std::int32_t extrabuffers) {
    waveOutEvent = event;
    playing = 1;
    state->extra_buffers = extrabuffers;
    state->tailbuffers = extrabuffers;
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
    ring->blocks.assign(std::size_t(playslots(props.samplerate)), PlaySlot{});
    for (std::size_t i = 0; i < ring->blocks.size(); ++i) {
        ring->blocks[i].samples = samples + i * block;
        std::fill(samples + i * block, samples + (i + 1) * block, 0.0f);
    }
    ring->drop();
    state->heard.levels.assign(PlayHistory::capacity * std::size_t(props.channels), 0.0f);
    state->heard.count = 0;
    state->ears.assign(2 * std::size_t(playframes), 0.0f);
    state->turned.assign(std::size_t(props.channels) * playframes, 0.0f);
    state->rotator = nullptr;  // set by the player for B-format
    state->binaural = nullptr; // set up again at Play, for this file's layout
    state->playpos = 0;
    state->startframe = state->nextframe = 0;
    const std::int64_t count = sndgetsize64(sndfd);
    state->fileframes = count > 0 && props.channels > 0 ? count / props.channels : 0;
    state->buffers_played = 0;
    state->buffers_to_play = 0;
}

bool playdrop(PlayerState* state, std::int64_t frame) {
    if (state->playbuf) state->playbuf->drop();
    state->offset = 0;
    state->heard.count = 0;
    frame = std::max<std::int64_t>(frame, 0);
    const bool moved = positionfile(state, frame);
    state->playpos = frame;
    return moved;
}

int playcallback(const void*, void* output, unsigned long frames,
                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                 void* userdata) {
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
    if (seek != state->playedseek) {
        // Elsewhere: the period due now still plays, fading out, which gives the reading thread
        // a period to read the new place; the rest read for the old place goes below.
        state->playedseek = seek;
        state->fadein = true;
        if (ring->ready() > 0) {
            const PlaySlot& slot = ring->front();
            if (slot.seek != seek && slot.framesize > state->offset && !slot.silent) {
                deliver(state, slot, state->offset, out, piece, dactime, Fade::out);
                state->buffers_played.fetch_add(1, std::memory_order_relaxed);
                delivered = true;
            }
        }
    }
    // Blocks read for an earlier seek never play, nor does their end of the data.
    bool dropped = false;
    while (ring->ready() > 0 && ring->front().seek != seek) {
        ring->taken.fetch_add(1, std::memory_order_release);
        state->offset = 0;
        dropped = true;
    }
    if (dropped) wakereader();

    if (delivered) {
    } else if (ring->ready() == 0) {
        // Nothing read ahead: silence this period. After a read error everything read has been
        // delivered, and once it has been heard the window is told; otherwise the reading fell
        // behind (unless it is still reading the place just asked for).
        if (!state->readfailed.load(std::memory_order_acquire)) {
            if (!state->fadein) state->ringempty.fetch_add(1, std::memory_order_relaxed);
        } else if (!state->failureposted && allheard(state, now)) {
            state->failureposted = true;
            if (state->mail) state->mail->postfailed(state->number.load(std::memory_order_acquire));
        }
    } else {
        const PlaySlot& slot = ring->front();
        const bool data = slot.framesize > 0 && !slot.silent;
        deliver(state, slot, state->offset, out, piece, dactime,
                data && state->fadein ? Fade::in : Fade::none);
        state->fadein = false;
        state->offset += piece;
        // The block is taken once all of it has been delivered (the end of the data at once).
        if (state->offset >= slot.framesize) {
            state->offset = 0;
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
    if (state->mail) state->mail->postdone(state->number.load(std::memory_order_acquire));
}

namespace {
// Asked to go elsewhere: what follows is read from there, end of the data and all. False when
// the file cannot be positioned there.
bool takeseek(PlayerState* state) {
    const std::uint32_t seek = state->seeks.load(std::memory_order_acquire);
    if (seek == state->readseek) return true;
    state->readseek = seek;
    state->nextframe = state->seekframe.load(std::memory_order_relaxed);
    state->endqueued = false;
    state->extra_buffers.store(state->tailbuffers, std::memory_order_relaxed);
    if (positionfile(state, state->nextframe)) return true;
    readfault(state);
    state->readfailed.store(true, std::memory_order_release);
    return false;
}
} // namespace

bool playrefill(PlayerState* state) {
    PlayBuffer* ring = state->playbuf;
    if (!takeseek(state)) return false;
    const std::uint32_t seek = state->readseek;
    if (state->endqueued || ring->ready() >= ring->capacity()) return true;
    PlaySlot& slot = ring->back();
    const int channels = state->props.channels;
    const int n = channels * playframes;
    int r = sndreadfloats(slot.samples, n, state->sndfd, 0);
    bool failed = r < 0 || sndreadfailed(state->sndfd) != 0;
    if (failed) readfault(state);
    r = std::max(r, 0);
    std::int64_t fileframe = state->nextframe;
    state->nextframe += r / channels;
    // Looping: the end of the data goes on with its start in the same block (as often as a short
    // file needs), so the joint is as seamless as the file.
    int joint = -1;
    while (!failed && r < n && state->loop.load(std::memory_order_relaxed) &&
           state->fileframes > 0) {
        r -= r % channels;
        if (joint < 0) joint = r / channels;
        if (!positionfile(state, 0)) {
            readfault(state);
            failed = true;
            break;
        }
        state->nextframe = 0;
        int more = sndreadfloats(slot.samples + r, n - r, state->sndfd, 0);
        failed = more < 0 || sndreadfailed(state->sndfd) != 0;
        if (failed) readfault(state);
        more = std::max(more, 0);
        r += more;
        state->nextframe += more / channels;
        if (more == 0) break; // nothing there any more
    }
    if (joint == 0) fileframe = 0; // the block begins with the file's start
    slot.silent = false;
    if (r == 0 && !failed) {
        if (state->extra_buffers.fetch_sub(1, std::memory_order_relaxed) > 0) {
            std::fill(slot.samples, slot.samples + n, 0.0f);
            r = n;
            slot.silent = true;
        } else {
            state->endqueued = true;
        }
    }
    // A short read leaves stale samples behind the new ones; framesize keeps them from playing.
    const int framesize = r / channels;
    if (!failed || framesize > 0) {
        slot.framesize = framesize;
        slot.fileframe = fileframe;
        slot.joint = joint > 0 ? joint : 0;
        slot.seek = seek;
        ring->filled.fetch_add(1, std::memory_order_release);
        char line[40];
        std::snprintf(line, sizeof line, "\nframesize = %d", framesize);
        trace(state, line);
        state->buffers_to_play.fetch_add(1, std::memory_order_relaxed);
    }
    // Raised after what was read before the error is in the ring: it all plays first.
    if (failed) state->readfailed.store(true, std::memory_order_release);
    return !failed;
}

bool playfill(PlayerState* state) {
    if (state->readfailed.load(std::memory_order_acquire) || !takeseek(state)) return false;
    while (!state->endqueued && state->playbuf->ready() < state->playbuf->capacity())
        if (!playrefill(state)) return false;
    return true;
}

std::int64_t playheard(const PlayerState* state, double now) {
    if (state->heard.count == 0) return placeasked(state);
    // No clock: everything delivered counts as heard.
    std::int64_t i;
    const HeardBlock* b = heardhere(state, now > 0 ? now : 1e300, &i);
    if (!b) return placeasked(state);
    const std::int64_t into = b->dactime < 0 || now <= 0
                                  ? b->frames
                                  : static_cast<std::int64_t>(std::clamp(
                                        std::floor((now - b->dactime) * state->props.samplerate),
                                        0.0, double(b->frames)));
    return frameat(b->fileframe, b->joint, into, state->fileframes);
}

int readthread(PlayerState* state, RefillEvent* event, const std::atomic<bool>* stop) {
    for (;;) {
        event->wait();
        // Reset before looking at the work, so that a signal given meanwhile is never lost, and
        // look at the stop request after the reset for the same reason.
        event->reset();
        if (stop->load(std::memory_order_acquire)) break;
        if (!playfill(state)) {
            trace(state,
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
