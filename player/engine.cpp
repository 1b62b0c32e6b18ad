#include "player/engine.h"

#include "player/ambisonics.h"
#include "player/binaural.h"
#include "player/decoder.h"
#include "player/meter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

std::atomic<WindowMail*> playmail{nullptr};
std::atomic<std::uint32_t> playback{0};
std::atomic<RefillEvent*> waveOutEvent{nullptr};
std::atomic<void (*)(const char*)> playtrace{nullptr};

namespace {
void trace(const char* text) {
    if (auto* hook = playtrace.load(std::memory_order_acquire)) hook(text);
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

void WindowMail::postpos(std::uint32_t frames, const float* blocklevels) {
    pos.store(frames, std::memory_order_relaxed);
    if (blocklevels)
        for (int c = 0; c < channels; ++c)
            levels[c].store(blocklevels[c], std::memory_order_relaxed);
    pospending.store(true, std::memory_order_release);
    signal();
}

void WindowMail::postdone(std::uint32_t which) {
    doneplayback.store(which, std::memory_order_relaxed);
    donepending.store(true, std::memory_order_release);
    signal();
}

void WindowMail::take(bool* haspos, std::uint32_t* p, bool* hasdone, std::uint32_t* which,
                      std::vector<float>* out) {
    std::uint64_t count;
    while (::read(efd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    *haspos = pospending.exchange(false, std::memory_order_acquire);
    *p = pos.load(std::memory_order_relaxed);
    *hasdone = donepending.exchange(false, std::memory_order_acquire);
    *which = doneplayback.load(std::memory_order_relaxed);
    if (out && *haspos) {
        out->resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            (*out)[std::size_t(c)] = levels[c].load(std::memory_order_relaxed);
    }
}

int playcallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags, void* userdata) {
    auto* state = static_cast<PlayerState*>(userdata);
    const int channels = state->props.channels;
    const int outchannels = outputchannels(state);
    auto* out = static_cast<float*>(output);
    // Silence whatever happens: after Stop the device may still drain this buffer.
    std::fill(out, out + std::size_t(frames) * std::size_t(outchannels), 0.0f);
    if (playing.load(std::memory_order_acquire) == 0) return paContinue;

    PlayBuffer* buffer = state->playbuf;

    // A refill still under way (or given up after a read error) leaves the buffer to the reading
    // thread: this period stays silent rather than repeat or half-read a block.
    if (buffer->refill.load(std::memory_order_acquire) != 0) {
        if (RefillEvent* event = waveOutEvent.load(std::memory_order_acquire)) event->set();
        return paContinue;
    }

    const std::int32_t framesize = std::min<std::int32_t>(
        buffer->framesize.load(std::memory_order_relaxed), static_cast<std::int32_t>(frames));
    // The file's own channels, before any decoding: what the meters are labelled with.
    float* levels = state->levels.size() >= std::size_t(channels) ? state->levels.data() : nullptr;
    if (levels) channelpeaks(buffer->samples, framesize, channels, levels);
    if (state->binaural) {
        // Rendered already, by the refill. A short last block is delivered whole: the rest of its
        // period carries the start of the convolution's tail, which the next buffers go on with.
        const auto whole = framesize > 0 ? std::min<std::size_t>(frames, playframes) : 0;
        std::copy(state->ears.data(), state->ears.data() + 2 * whole, out);
    } else {
        if (state->decode.load(std::memory_order_relaxed) && channels == 4) {
            if (state->ambix.load(std::memory_order_relaxed))
                ambixtofuma1(buffer->samples, framesize);
            squaredecode(buffer->samples, framesize);
        }
        std::copy(buffer->samples, buffer->samples + std::size_t(framesize) * channels, out);
    }

    buffer->refill.exchange(1, std::memory_order_acq_rel);
    if (RefillEvent* event = waveOutEvent.load(std::memory_order_acquire)) event->set();
    state->buffers_played.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t delivered = state->playpos.load(std::memory_order_relaxed);
    if (WindowMail* mail = playmail.load(std::memory_order_acquire))
        mail->postpos(delivered, levels);
    state->playpos.store(delivered + static_cast<std::uint32_t>(framesize),
                         std::memory_order_relaxed);
    return framesize == 0 ? paComplete : paContinue;
}

void playfinished(void*) {
    trace("\npaStreamDone callback");
    if (WindowMail* mail = playmail.load(std::memory_order_acquire))
        mail->postdone(playback.load(std::memory_order_acquire));
}

void playrender(PlayerState* state) {
    state->ears.resize(2 * std::size_t(playframes));
    // Only the frames the buffer holds: what lies behind a short block is stale.
    state->binaural->render(state->playbuf->samples,
                            state->playbuf->framesize.load(std::memory_order_relaxed),
                            state->ears.data());
}

bool playrefill(PlayerState* state) {
    PlayBuffer* buffer = state->playbuf;
    if (buffer->refill.load(std::memory_order_acquire) == 0) return true;
    const int channels = state->props.channels;
    const int n = channels * playframes;
    int r = sndreadfloats(buffer->samples, n, state->sndfd, 0);
    if (r < 0) {
        // The block already delivered (decoded in place, for B-format) must never play again:
        // leave silence, still asking for a refill, so the next Play fetches afresh.
        std::fill(buffer->samples, buffer->samples + n, 0.0f);
        std::fill(state->ears.begin(), state->ears.end(), 0.0f);
        return false;
    }
    if (r == 0 && state->extra_buffers.fetch_sub(1, std::memory_order_relaxed) > 0) {
        std::fill(buffer->samples, buffer->samples + n, 0.0f);
        r = n;
    }
    // A short read leaves stale samples behind the new ones; framesize keeps them from playing.
    const int framesize = r / channels;
    // Headphones: rendered here, on the reading thread, where the renderer's work can take its
    // time; the silent buffers after the data carry the convolution's tail.
    buffer->framesize.store(framesize, std::memory_order_relaxed);
    if (state->binaural && framesize > 0) playrender(state);
    buffer->refill.store(0, std::memory_order_release);
    char line[40];
    std::snprintf(line, sizeof line, "\nframesize = %d", framesize);
    trace(line);
    state->buffers_to_play.fetch_add(1, std::memory_order_relaxed);
    return true;
}

int readthread(PlayerState* state, RefillEvent* event, const std::atomic<bool>* stop) {
    for (;;) {
        event->wait();
        // Reset before looking at the work, so that a signal given meanwhile is never lost, and
        // look at the stop request after the reset for the same reason.
        event->reset();
        if (stop->load(std::memory_order_acquire)) break;
        if (!playrefill(state)) {
            trace(" readthread: File Read Error"); // the callback plays silence from now on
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
