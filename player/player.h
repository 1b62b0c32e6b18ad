// The player as the window meets it: one call per user action (open a file, play, stop, rewind,
// the end of a playback), each undoing what it began when it fails and saying why, so that the
// window only shows the message. It holds the open file and its ring, the current playback's
// event, stream and reading thread, the headphone renderer and the mailbox the audio thread posts
// to: the state PortAudio hands the callbacks is its own.
#pragma once

#include "player/ambdec.h"
#include "player/ambisonics.h"
#include "player/engine.h"
#include "player/orientation.h"
#include "player/playstate.h"
#include "player/powermap.h"
#include "player/rotation.h"

#include <portaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class BinauralRenderer;

namespace player {

// The audio library as a whole, for the window's start and end. quiet: the probing of the host
// APIs prints nothing on the terminal.
PaError audioinit(bool quiet = true);
void audioterminate();
const char* audioerrortext(PaError error);
void audiosleep(long ms);

// Room for the ring of a file: channels x 4096 x playslots floats; none without memory.
float* newsamples(std::size_t count);

enum class PlayFailure {
    none,
    noevent,    // the refill event could not be had
    nodevice,   // no default output device, or no information on it
    noopen,     // the stream would not open
    nofinished, // the stream-finished callback could not be set
    nothread,   // the reading thread could not be made
    unreadable, // the file could not be read where the playback starts
    nostart,    // the stream would not start
    nonamed,    // no output device has the name asked for
    toofew,     // the device has fewer channels than the loudspeaker layout has speakers
};

// What stopping and closing the stream met; the playback ends all the same.
struct StreamErrors {
    PaError stop = paNoError;
    PaError close = paNoError;
};

class Player {
  public:
    using Trace = void (*)(const char* text);
    explicit Player(Trace trace = nullptr);
    ~Player(); // ends any playback, closes the file
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Another file in place of the open one, read into this storage, which the player owns from
    // now on (see newsamples); only while idle.
    void takefile(int sndfd, const SndProps& props, Layout layout, float* samples);
    void closefile();

    // The headphone renderer for the open file and this head-related set, set up once for each
    // layout, rate, set and period; none after saying why in *why.
    BinauralRenderer* renderer(const std::string& sofa, std::string* why);
    // Whether a head tracker is listened for: the renderers made from then on work in the short
    // period that brings a turn of the head to the ears sooner.
    void setheadtracked(bool on) { tracked = on; }

    // Decoding to the loudspeakers of this preset rather than the square (none: the square), for
    // the open file; false with the reason. Only while idle.
    bool usepreset(const AmbdecPreset* preset, std::string* why);
    const AmbdecDecoder* preset() const { return haspreset ? &decoder : nullptr; }
    // The output device, by the name the audio library gives it; empty: the default.
    void setdevice(const std::string& name) { device = name; }
    // The output devices: name, host API and most output channels.
    struct Device {
        std::string name, hostapi;
        int channels;
    };
    static std::vector<Device> devices();
    // The channels of the device the last Play failed on for too few, and the speakers wanted.
    int devicechannels() const { return lastchannels; }

    // Play, from the place kept: decoding (the preset's, or the square's for four channels) when
    // decode is set, or the renderer when one is given; start starts the stream (the window's seam;
    // none: start()). On failure nothing of the playback is left, the place kept.
    PlayFailure play(bool decode, BinauralRenderer* headphones,
                     const std::function<PaError()>& start = {});
    // Lets the reading thread run and starts the stream.
    PaError start();
    // Stop: the stream stopped and closed, the reading thread ended, and the place kept where
    // the device stopped playing. Nothing when no playback runs.
    StreamErrors stop();
    // The end of a playback, when its done message comes: false for the message of an earlier
    // playback, which ends nothing now. The stream is stopped unless it has stopped by itself.
    bool end(std::uint32_t playback, StreamErrors* errors);
    // Back to the start while idle: false when the file cannot be positioned.
    bool rewind();
    // To this frame of the file (kept within it). While idle the next Play starts there (false
    // when the file cannot be positioned); while playing the sound goes on from there once the
    // block under way has faded out.
    bool seek(std::int64_t frame);
    // Whether the end of the data goes on with its start, for the playback under way and the next.
    void setloop(bool on);
    // After end(): the user went elsewhere after the data ran out, and the file stands there.
    bool movedatend() const { return movedafterend; }

    bool playing() const;
    const PlayerState& state() const { return s; }
    std::uint32_t number() const { return s.number; }
    // Where the window waits for the audio thread's messages (a descriptor that becomes
    // readable), and what it left, on the window thread.
    int maildescriptor() const { return postbox.descriptor(); }
    PlayMail take(std::vector<float>* levels, std::vector<float>* covariance = nullptr);
    // The reason of the last read error or positioning failure.
    const char* readerror() const { return s.readerror; }

    // The stream of the playback under way, if any.
    PaStream* stream() const { return paStream; }
    // Where the field points, for files that can be turned; changes apply while playing.
    FieldOrientation& orientation() { return turn; }
    bool turnable() const { return s.rotator != nullptr; }

  private:
    void trace(const char* text) const;
    StreamErrors closestream(bool alwaysstop);
    void endreader();
    void unwind(); // after a failed Play: back to idle, the place kept

    PlayBuffer ring;
    PlayerState s;
    WindowMail postbox;
    Layout layout = Layout::plain;
    std::unique_ptr<RefillEvent> event;
    std::unique_ptr<ReadThread> reader;
    PaStream* paStream = nullptr;
    std::unique_ptr<BinauralRenderer> cached;
    std::string cachedkey;
    bool movedafterend = false;
    FieldOrientation turn;
    FieldRotator rotator;
    AmbdecDecoder decoder;
    CovarianceMaker covariances;
    bool haspreset = false;
    bool tracked = false;
    std::string device;
    int lastchannels = 0;
};

} // namespace player
