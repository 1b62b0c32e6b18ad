/*
 * Lays a file out in the shared player state, readies that state for each playback, and runs the
 * playback's PortAudio stream and reading thread. A file enters through playreset and leaves
 * through playclosefile; in between, playpos holds the frame where the next playback starts. For a
 * playback, playprepare puts the state and the file in place, then PlaySession goes through
 * makeevent, open, begin and start, and later close and endreader. The reading thread and
 * waveOutEvent both hold the bare address of the session's event, so the event is freed after the
 * thread has ended.
 */
#include "player/playback.h"

#include "player/binaural.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

PaError audioinit() { return Pa_Initialize(); }
void audioterminate() { Pa_Terminate(); }
const char* audioerrortext(PaError error) { return Pa_GetErrorText(error); }
void audiosleep(long ms) { Pa_Sleep(ms); }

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
    // File positions count samples over all channels: frame 1000 of a 4-channel file is sample
    // 4000.
    const std::int64_t sample = state->startframe * state->props.channels;
    // A file already standing at the place is not moved, so the limit of sndsetpos's int matters
    // only when a move is needed. In stereo that limit is passed at frame 1073741824, sample
    // 2147483648.
    if (sndgetpos(state->sndfd) != sample &&
        (sample > INT32_MAX || sndsetpos(state->sndfd, static_cast<int>(sample), 0) < 0)) {
        std::snprintf(state->readerror, sizeof state->readerror, "%s", sferrstr());
        state->readfailed = true;
    }
    // Each playback starts a new stream for the renderer: what it held was dropped at Stop.
    if (state->binaural) state->binaural->reset();
}

void playbegin(PlayerState* state, RefillEvent* event, std::int32_t extrabuffers) {
    waveOutEvent = event;
    playing = 1;
    state->extra_buffers = extrabuffers;
}

std::unique_ptr<PlayBuffer> playnewbuffer() {
    return std::unique_ptr<PlayBuffer>(new (std::nothrow) PlayBuffer);
}

// The floats come uninitialised: playreset zeroes the slots it lays out in them, and playclosefile
// frees them with delete[].
float* playnewsamples(std::size_t count) { return new (std::nothrow) float[count]; }

// Takes over sndfd and samples without releasing the ones before, so playclosefile must have run
// for an earlier file. samples must hold playslots blocks of channels x playframes floats.
void playreset(PlayerState* state, int sndfd, const SndProps& props, float* samples) {
    state->sndfd = sndfd;
    state->props = props;
    PlayBuffer* ring = state->playbuf;
    ring->samples = samples;
    const auto block = std::size_t(props.channels) * playframes;
    ring->blocks.assign(std::size_t(playslots(props.samplerate)), PlaySlot{});
    for (std::size_t i = 0; i < ring->blocks.size(); ++i) {
        // Each slot points into the one allocation: in stereo with 4096 frames a block is 8192
        // floats, and slot 2 starts at float 16384.
        ring->blocks[i].samples = samples + i * block;
        std::fill(samples + i * block, samples + (i + 1) * block, 0.0f);
    }
    ring->drop();
    state->heard.levels.assign(PlayHistory::capacity * std::size_t(props.channels), 0.0f);
    state->heard.count = 0;
    state->ears.assign(2 * std::size_t(playframes), 0.0f);
    state->binaural = nullptr; // set up again at Play, for this file's layout
    state->playpos = 0;
    state->startframe = state->nextframe = 0;
    state->buffers_played = 0;
    state->buffers_to_play = 0;
}

// A negative frame counts as 0.
bool playdrop(PlayerState* state, std::int64_t frame) {
    if (state->playbuf) state->playbuf->drop();
    state->heard.count = 0;
    frame = std::max<std::int64_t>(frame, 0);
    const std::int64_t sample = frame * state->props.channels;
    const bool moved =
        sample <= INT32_MAX && sndsetpos(state->sndfd, static_cast<int>(sample), 0) >= 0;
    // The place is kept even when the file could not be moved: playprepare compares it with where
    // the file stands and tries again.
    state->playpos = static_cast<std::uint32_t>(frame);
    return moved;
}

// The ears and the renderer are cleared as well, so nothing from the old place remains in them.
bool playrewind(PlayerState* state) {
    const bool moved = playdrop(state, 0);
    std::fill(state->ears.begin(), state->ears.end(), 0.0f);
    if (state->binaural) state->binaural->reset();
    return moved;
}

// A second call finds sndfd at -1 and samples null, and so closes and frees nothing twice.
void playclosefile(PlayerState* state) {
    if (state->sndfd >= 0) sndclosefile(state->sndfd);
    state->sndfd = -1;
    if (state->playbuf) {
        delete[] state->playbuf->samples;
        state->playbuf->samples = nullptr;
        state->playbuf->blocks.clear();
        state->playbuf->drop();
    }
}

// The stream goes first, so that no callback is running when the event it uses is freed.
PlaySession::~PlaySession() {
    close();
    endreader();
}

bool PlaySession::makeevent() {
    event.reset(new (std::nothrow) RefillEvent);
    return event != nullptr;
}

PlaySession::Failure PlaySession::open(PlayerState* state, PaStreamParameters* params,
                                       PaError* error) {
    // One way out for every failure: whatever this playback took goes.
    auto fail = [this](Failure why) {
        // Does nothing while stream is null, so fail serves the steps before the stream exists
        // too.
        close();
        event.reset();
        return why;
    };
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    params->device = device;
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info) return fail(Failure::nodevice);
    params->channelCount = outputchannels(state);
    params->sampleFormat = paFloat32;
    params->suggestedLatency = info->defaultLowOutputLatency;
    params->hostApiSpecificStreamInfo = nullptr;
    *error = Pa_OpenStream(&stream, nullptr, params, double(state->props.samplerate), playframes,
                           paClipOff, playcallback, state);
    if (*error != paNoError) {
        // Nothing was opened, so fail must not find a stream to close.
        stream = nullptr;
        return fail(Failure::noopen);
    }
    *error = Pa_SetStreamFinishedCallback(stream, playfinished);
    if (*error != paNoError) return fail(Failure::nofinished);
    try {
        // Made last: no later step can fail, so fail never has a running thread to end before it
        // frees the event.
        reader = std::make_unique<ReadThread>(state, event.get());
    } catch (const std::exception&) {
        return fail(Failure::nothread);
    }
    return Failure::none;
}

bool PlaySession::begin(PlayerState* state) {
    // The audio still queued in the sound server when the stream ends is lost, so the silent
    // tail must cover the output latency as well as the two buffers of the hand-over.
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    // Without stream information the tail is just the two buffers of the hand-over. A latency of
    // 0.1 s at 48000 Hz is 4800 frames, which rounds up to 2 buffers of 4096 and gives 4 in all.
    const double latency = info ? info->outputLatency : 0.0;
    number = ++playback;
    playbegin(
        state, event.get(),
        2 + static_cast<std::int32_t>(std::ceil(latency * state->props.samplerate / playframes)));
    // The device takes several buffers at once when it starts: they must all be there.
    return playfill(state);
}

PaError PlaySession::start() {
    // The thread is let go before the stream starts, so it can already refill the ring when the
    // first callbacks empty slots.
    reader->release();
    return Pa_StartStream(stream);
}

// No stream counts as stopped, and so does a negative error code from PortAudio, as it is not 0.
bool PlaySession::stopped() const { return !stream || Pa_IsStreamStopped(stream) != 0; }

PaError PlaySession::stop() { return stream ? Pa_StopStream(stream) : paNoError; }

PaError PlaySession::close() {
    if (!stream) return paNoError;
    const PaError error = Pa_CloseStream(stream);
    stream = nullptr;
    return error;
}

// Call it after close, as the callback reaches the event through waveOutEvent. The thread ends
// first, then the pointer is cleared, then the event is freed. Without a reader it returns early
// and leaves the event alone.
void PlaySession::endreader() {
    if (!reader) return;
    reader->end();
    reader.reset();
    waveOutEvent = nullptr;
    event.reset();
}
