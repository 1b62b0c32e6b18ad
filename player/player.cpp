#include "player/player.h"

#include "player/binaural.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace player {

namespace {
void quietalsa(const char*, int, const char*, int, const char*, ...) {}
void quietjack(const char*) {}
} // namespace

PaError audioinit(bool quiet) {
    if (quiet) {
        // The audio library probes every host API it knows as it starts, and their libraries
        // print on the terminal all they fail to find; none of it is the user's business.
        snd_lib_error_set_handler(quietalsa);
        jack_set_error_function(quietjack);
        jack_set_info_function(quietjack);
    }
    // A player has no business starting a JACK server for a probe; one already running serves.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    return Pa_Initialize();
}
void audioterminate() { Pa_Terminate(); }
const char* audioerrortext(PaError error) { return Pa_GetErrorText(error); }
void audiosleep(long ms) { Pa_Sleep(ms); }

float* newsamples(std::size_t count) { return new (std::nothrow) float[count]; }

Player::Player(Trace tracer) {
    s.playbuf = &ring;
    s.mail = &postbox;
    s.trace = tracer;
}

Player::~Player() {
    stop();
    closestream(true);
    endreader();
    closefile();
}

void Player::trace(const char* text) const {
    if (s.trace) s.trace(text);
}

bool Player::playing() const { return ::playing != 0; }

PlayMail Player::take(std::vector<float>* levels, std::vector<float>* covariance) {
    const PlayMail m = postbox.take(levels, covariance);
    if (m.hasdone) trace("\npaStreamDone callback"); // the stream-finished callback's line
    return m;
}

void Player::takefile(int sndfd, const SndProps& props, Layout kind, float* samples) {
    closefile();
    playsetfile(&s, sndfd, props, samples);
    haspreset = false; // set up again for this file's layout
    postbox.setchannels(props.channels);
    layout = kind;
    s.orientation = &turn;
    s.rotator = rotator.configure(props.channels, kind) ? &rotator : nullptr;
    s.covariances = covariances.configure(props.channels, kind) ? &covariances : nullptr;
    s.heard.covariance.assign(s.covariances ? PlayHistory::capacity * 256 : 0, 0.0f);
}

void Player::closefile() {
    if (s.sndfd >= 0) sndclosefile(s.sndfd);
    s.sndfd = -1;
    delete[] ring.samples;
    ring.samples = nullptr;
    ring.blocks.clear();
    ring.drop();
}

BinauralRenderer* Player::renderer(const std::string& sofa, std::string* why) {
    const int period = tracked ? headphoneframes : playframes;
    const std::string key = std::to_string(s.props.channels) + "/" + std::to_string(int(layout)) +
                            "/" + std::to_string(s.props.samplerate) + "/" +
                            std::to_string(period) + "/" + sofa;
    if (!cached || key != cachedkey) {
        auto made = std::make_unique<BinauralRenderer>();
        if (!made->configure(s.props.channels, layout == Layout::ambix, s.props.samplerate, sofa,
                             period, why))
            return nullptr;
        cached = std::move(made);
        cachedkey = key;
    }
    return cached.get();
}

PlayFailure Player::play(bool decode, BinauralRenderer* headphones,
                         const std::function<PaError()>& starter) {
    // Never a stream or a reading thread without a file to read and a ring to read into.
    if (s.sndfd < 0 || !ring.samples) return PlayFailure::noopen;
    event.reset(new (std::nothrow) RefillEvent);
    if (!event) {
        trace("OnStop: failed to create Event\n");
        return PlayFailure::noevent;
    }
    movedafterend = false;
    s.binaural = headphones;
    s.speakers = decode && !headphones && haspreset ? &decoder : nullptr;
    s.speakerfeeds = s.speakers ? decoder.speakers() : 0;
    s.decode = decode && !headphones && !haspreset;
    s.ambix = layout == Layout::ambix;
    playprepare(&s);
    char line[64];
    std::snprintf(line, sizeof line, "\nPlay: starting at frame %lld\n",
                  static_cast<long long>(s.playpos.load()));
    trace(line);

    // One way out for every failure before the stream starts: whatever this playback took goes.
    auto fail = [this](PlayFailure why) {
        closestream(false);
        endreader();
        event.reset();
        return why;
    };
    PaStreamParameters params{};
    params.device = Pa_GetDefaultOutputDevice();
    if (!device.empty()) {
        params.device = paNoDevice;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
            if (d && d->maxOutputChannels > 0 && device == d->name) params.device = i;
        }
        if (params.device == paNoDevice) return fail(PlayFailure::nonamed);
    }
    const PaDeviceInfo* info =
        params.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(params.device);
    if (!info) return fail(PlayFailure::nodevice);
    params.channelCount = outputchannels(&s);
    // A rig of more speakers than the device has channels is said before anything plays.
    lastchannels = info->maxOutputChannels;
    if (s.speakers && info->maxOutputChannels < params.channelCount)
        return fail(PlayFailure::toofew);
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;
    // On headphones the device holds at least two whole blocks, whatever the period (a short one
    // is for how soon a turn of the head is rendered), so that a busy machine leaves no gap.
    if (s.binaural)
        params.suggestedLatency =
            std::max(params.suggestedLatency, 2.0 * playframes / s.props.samplerate);
    // The renderer works in periods of its own size.
    const unsigned long period =
        s.binaural ? static_cast<unsigned long>(headphones->blockframes()) : playframes;
    if (Pa_OpenStream(&paStream, nullptr, &params, double(s.props.samplerate), period, paClipOff,
                      playcallback, &s) != paNoError) {
        paStream = nullptr;
        return fail(PlayFailure::noopen);
    }
    trace("\nplayer opened");
    if (Pa_SetStreamFinishedCallback(paStream, playfinished) != paNoError)
        return fail(PlayFailure::nofinished);
    try {
        reader = std::make_unique<ReadThread>(&s, event.get());
    } catch (const std::exception&) {
        trace("\nunable to create read thread");
        return fail(PlayFailure::nothread);
    }

    // The audio still queued in the sound server when the stream ends is lost, so the silent
    // tail must cover the output latency as well as the two buffers of the hand-over.
    const PaStreamInfo* stream = Pa_GetStreamInfo(paStream);
    const double latency = stream ? stream->outputLatency : 0.0;
    s.number = s.number + 1;
    playbegin(&s, event.get(),
              2 + static_cast<std::int32_t>(std::ceil(latency * s.props.samplerate / playframes)));
    // The device takes several buffers at once when it starts: they must all be there.
    if (!playfill(&s)) {
        unwind();
        return PlayFailure::unreadable;
    }
    if ((starter ? starter() : start()) != paNoError) {
        // No callback ran and no end will be reported: back to idle as a Stop leaves it.
        unwind();
        return PlayFailure::nostart;
    }
    return PlayFailure::none;
}

PaError Player::start() {
    reader->release();
    return Pa_StartStream(paStream);
}

void Player::unwind() {
    playend();
    closestream(false);
    endreader();
    // Nothing was heard: the next Play starts where this one would have.
    playdrop(&s, s.startframe);
}

StreamErrors Player::closestream(bool alwaysstop) {
    StreamErrors errors;
    if (!paStream) return errors;
    if (alwaysstop || Pa_IsStreamStopped(paStream) == 0) errors.stop = Pa_StopStream(paStream);
    errors.close = Pa_CloseStream(paStream);
    paStream = nullptr;
    return errors;
}

void Player::endreader() {
    if (reader) reader->end();
    reader.reset();
    event.reset();
}

StreamErrors Player::stop() {
    if (!playing()) return {};
    playend();
    const StreamErrors errors = closestream(true);
    // The device plays on until the stream has stopped, then drops what it still holds: what
    // has been heard by now is where the next Play goes on.
    const double now = s.clock();
    trace("\nStream closed");
    endreader();
    if (!playdrop(&s, playheard(&s, now))) trace("\nError positioning sfile\n");
    return errors;
}

bool Player::end(std::uint32_t playback, StreamErrors* errors) {
    if (playback != s.number) return false;
    trace("\nPlayback completed\n");
    char line[80];
    std::snprintf(line, sizeof line, "\nbuffers_to_play = %d, buffers_played = %d",
                  int(s.buffers_to_play.load()), int(s.buffers_played.load()));
    trace(line);
    playend();
    *errors = closestream(false);
    endreader();
    // A place asked for after the last block was handed over: there, rather than the end.
    movedafterend = s.seeks.load() != s.playedseek;
    if (movedafterend && !playdrop(&s, s.seekframe.load())) trace("\nError positioning sfile\n");
    return true;
}

bool Player::seek(std::int64_t frame) {
    if (s.sndfd < 0 || s.props.channels <= 0) return false;
    frame = std::clamp<std::int64_t>(frame, 0, s.fileframes);
    if (!playing()) return playdrop(&s, frame);
    s.seekframe.store(frame, std::memory_order_relaxed);
    s.seeks.fetch_add(1, std::memory_order_release);
    s.playpos.store(frame, std::memory_order_relaxed);
    if (event) event->set(); // the reading thread repositions the file at once
    return true;
}

bool Player::usepreset(const AmbdecPreset* p, std::string* why) {
    if (playing()) return false;
    haspreset = false;
    if (!p) return true;
    if (s.sndfd < 0) {
        *why = "no file is open";
        return false;
    }
    haspreset = decoder.configure(*p, s.props.channels, layout, s.props.samplerate, why);
    return haspreset;
}

std::vector<Player::Device> Player::devices() {
    std::vector<Device> out;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
        if (!d || d->maxOutputChannels <= 0) continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(d->hostApi);
        out.push_back({d->name, api ? api->name : "", d->maxOutputChannels});
    }
    return out;
}

void Player::setloop(bool on) { s.loop.store(on, std::memory_order_relaxed); }

bool Player::rewind() {
    const bool moved = playdrop(&s, 0);
    std::fill(s.ears.begin(), s.ears.end(), 0.0f);
    if (s.binaural) s.binaural->reset();
    return moved;
}

} // namespace player
