// The player as the window meets it: one call per user action (open a file, play, stop, rewind,
// go elsewhere, the end of a playback), each undoing what it began when it fails and saying why,
// so that the window only shows the message. Behind it sit the ring read ahead, the reading
// thread, the audio callback, the mailbox they post to, the headphone renderer, the loudspeaker
// decoder, the head tracker and the field's orientation; the window sees none of them.
#pragma once

#include "field/ambisonics.h"
#include "field/chain.h"
#include "field/convention.h"
#include "field/design.h"
#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace field {
struct AmbdecPreset;
}

namespace player {

// The audio library as a whole, for the window's start and end. quiet: the probing of the host
// APIs prints nothing on the terminal.
// What the audio library answered, as the door says it: done, or why not (its own text).
struct AudioResult {
    bool ok = true;
    std::string why;
    static AudioResult failed(std::string text) { return {false, std::move(text)}; }
};

AudioResult audioinit(bool quiet = true);
void audioterminate();
void audiosleep(long ms);

// Room for the ring of a file; none without memory.
float* newsamples(std::size_t count);

enum class OpenFailure {
    none,
    unopenable,  // the file would not open
    noheader,    // its header could not be read
    unsupported, // not a plain soundfile
    nosize,      // its size could not be read
    nomemory,    // no room for the ring: neither file stays open
};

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
    nohrtf,     // the head-related set could not be loaded (why: failure())
    noeq,       // the headphone EQ could not be loaded (why: failure())
    noloudness, // the file's loudness could not be measured for normalizing
};

// What stopping and closing the stream met; the playback ends all the same.
// Playing as a JACK client: the client's name and where its ports go.
struct JackRequest {
    std::string name = "kelvaton";
    // To the ports of this regular expression in order; empty: to the preset's own connections
    // where it names them, else the system's playback ports in order.
    std::string connect;
    bool noconnect = false;
};

struct StreamErrors {
    AudioResult stop, close;
    std::string lost; // the output went away mid-playback (the JACK server): why, the place kept
};

// The open file as the player takes it.
struct FileFacts {
    SndProps props{};
    field::Layout layout = field::Layout::plain;
    int order = 0;            // B-format order; 0 for a file played as it is
    std::int64_t samples = 0; // in all channels
    double seconds = 0;       // the length shown
    std::uint32_t chanmask = 0;
    bool haspeaks = false;
    std::vector<PeakEntry> peaks;
    std::string presetproblem; // why the chosen preset does not decode this file; empty: it does
    std::string adm;           // the normalisation its ADM metadata gave, when that said what it is
    std::string container; // the codec and container of a file read through FFmpeg ("Opus in WebM")
    bool headlocked = false;                // its field has a head-locked stereo pair beside it
    std::optional<field::Convention> taken; // the convention the user took for it
    field::AdmHoa admhoa; // how its channels map into ambiX, read from ADM or taken (order 0: none)
    // Taken as A-format: its capsules' filters into the field (none: it is not), or why it was
    // asked and could not be.
    std::shared_ptr<const field::ArrayFilters> aformat;
    std::string aformatproblem;
};

// How Play is asked to deliver the file.
struct PlayRequest {
    bool decode = false;     // to the loudspeakers (a preset's, or the square's for 4 channels)
    bool headphones = false; // rendered for two ears, for B-format files
    std::string sofa;        // the head-related set for headphones
    std::string headphoneeq; // a soundfile of the headphones' equalisation; empty: none
    // What is delivered is scaled by this (a normalised playback's); 1: as it is, to the bit.
    float gain = 1.0f;
};

// How a playback's end left the file.
enum class Ending {
    stale,   // the message of an earlier playback: nothing ended now
    rewound, // played to the end: back at the start
    moved,   // the user went elsewhere after the data ran out: the file stands there
    kept,    // stopped by the user: the place heard is kept
};

// What the audio thread left for the window since it last looked.
struct Mail {
    bool haspos = false;
    std::int64_t pos = 0; // the file frame being heard
    std::vector<float> levels, covariance;
    bool hasdone = false;
    std::uint32_t done = 0; // the playback that ended
    bool hasfailed = false;
    std::uint32_t failed = 0; // the playback whose reading failed, once the ring ran dry
    // The loudness of what is being delivered (LUFS): the last 400 ms, 3 s, and since Play.
    bool hasloudness = false;
    double momentary = 0, shortterm = 0, integrated = 0;
    // The file that followed with no gap is being heard: it is the open file now.
    bool handedon = false;
};

// A picture of the player for the window's controls, its trace and the tests.
struct Status {
    bool fileopen = false;
    int sndfd = -1;
    bool playing = false;
    std::uint32_t playback = 0;   // the number of the playback begun last
    std::int64_t position = 0;    // the frame heard, or where the next Play starts
    std::uint32_t ringslots = 0;  // blocks the ring holds; 0 without a file
    std::uint32_t ringready = 0;  // blocks read ahead and not yet taken
    std::uint32_t ringempty = 0;  // periods that found nothing read ahead
    std::uint32_t underflows = 0; // periods the device reported running dry
    bool streamopen = false;
    bool decoding = false; // the square decoder in this playback
    bool turnable = false; // the open file's field can be turned
};

// The head tracker as the window shows it.
struct TrackerStatus {
    bool listening = false;
    int port = 0;
    double secondssince = -1; // since the last orientation taken; negative: none yet
    std::uint32_t accepted = 0, rejected = 0;
};

struct Inversion {
    bool yaw = false, pitch = false, roll = false;
};

class Player {
  public:
    using Trace = void (*)(const char* text);
    // The seams the window hands in once: where a ring's storage comes from (none: newsamples)
    // and what starts the stream (none: start()).
    struct Seams {
        std::function<float*(std::size_t count)> allocate;
        std::function<AudioResult()> startstream;
    };
    explicit Player(Trace trace = nullptr, Seams seams = {});
    ~Player(); // ends any playback, closes the file
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Opens this file read-only in place of the open one, with a ring of its own; plain files of
    // (N+1)^2 channels, N = 1 to 7, are taken as ambiX when ambix is set, and plain four-channel
    // files as A-format when aformat names the capsules' filters (field::aformatfilters). Only
    // while idle.
    OpenFailure open(const std::string& name, bool ambix, const std::string& aformat = {});
    // Plays as a JACK client as asked from the next Play on (none: through the audio library).
    void usejack(const JackRequest* request);
    bool jack() const;
    const FileFacts& file() const;
    // The open B-format file read again in this convention, as its levels suggest: FuMa in
    // FuMa's channel order, SN3D and N3D in ACN's, whatever the file says; the place kept.
    // unsupported when the convention has no layout of its channels (FuMa ends at third order,
    // ambiX holds whole orders). Only while idle.
    bool cantake(field::Convention convention) const;
    OpenFailure takeconvention(field::Convention convention);
    // Whether Decode has something to decode to for the open file.
    bool decodable() const;

    // Play, from the place kept. On failure nothing of the playback is left, the place kept.
    PlayFailure play(const PlayRequest& request);
    // Lets the reading thread run and starts the stream: the default stream start.
    AudioResult start();
    // Stop: the stream stopped and closed, the reading thread ended, and the place kept where
    // the device stopped playing. Nothing when no playback runs.
    StreamErrors stop();
    // The end of a playback, when its done message comes.
    Ending end(std::uint32_t playback, StreamErrors* errors);
    // Back to the start while idle: false when the file cannot be positioned.
    bool rewind();
    // To this frame of the file (kept within it). While idle the next Play starts there (false
    // when the file cannot be positioned); while playing the sound goes on from there once the
    // block under way has faded out.
    bool seek(std::int64_t frame);
    bool seekseconds(double seconds);
    // Whether the end of the data goes on with its start, for the playback under way and the next.
    void setloop(bool on);
    // The file that plays on after the open one with no gap, every frame once (the reading
    // thread reads on into it at the end of the data), when it can: the same rate, channels,
    // layout and channel mask, no ADM metadata to convert by, a block long at least; given before
    // Play or while playing, and given up by a normalised Play. False with why otherwise: it then
    // plays after the device opens again. Once it is heard it is the open file (collectmail says
    // so: handedon); the end of the playback or a Stop keeps the file heard last open.
    bool follow(const std::string& name, bool ambix, std::string* why);
    // Several may follow, in order, while the files after the one heard are shorter than a few
    // seconds (wantsfollower). unfollow gives up those the reading thread has not read on into
    // yet, from the last, and says how many still follow.
    std::size_t unfollow();
    std::size_t following() const;
    bool wantsfollower() const;
    // How many times a file that followed became the open one.
    std::uint32_t handons() const;
    // The listener's volume, linear (0 to 1; anything else or not a number is taken as 0 or 1),
    // heard from the next period on.
    void setvolume(float linear);

    bool playing() const;
    Status status() const;
    // The reason of the last read error or positioning failure.
    const char* readerror() const;
    // Why the last Play that failed for nohrtf could not have its head-related set.
    const std::string& failure() const;
    // The open file's name.
    const std::string& filename() const;
    // The decoder that takes the open file (a preset's or a layout's design); nullptr: none.
    const field::AmbdecPreset* decoderpreset() const;
    // The scene's rotation (not the head's).
    field::Matrix3 scenerotation() const;
    // Where the window waits for the audio thread's messages (a descriptor that becomes
    // readable), and what it left, on the window thread.
    int maildescriptor() const;
    Mail collectmail();

    // The decoder to the loudspeakers for the open file, as the session chose it (nullptr: the
    // square's for 4 channels), and why it has none when it has none; set up for the open file
    // at once. An open leaves the new file undecoded until this is called for it. Only while
    // idle.
    void usedecoder(std::shared_ptr<const field::AmbdecPreset> preset, const std::string& problem);
    // What the levels of the open B-format file read so far say of its convention.
    field::ConventionVerdict convention() const;
    // Feeds the preset's decoder makes for the open file; 0 when it does not decode it.
    int speakerfeeds() const;
    // The output device, by the name the audio library gives it; empty: the default.
    void setdevice(const std::string& name);
    const std::string& device() const;
    // The channels of the device the last Play failed on for too few.
    int devicechannels() const;
    struct Device {
        std::string name, hostapi;
        int channels;
    };
    static std::vector<Device> devices();

    // Turning the field: the scene (degrees) and a head tracker heard over OSC.
    void turnscene(double yaw, double pitch, double roll);
    bool listen(int port, const std::string& address, std::string* why);
    void stoplistening();
    TrackerStatus tracker() const;
    void recentre();
    Inversion inversion() const;
    void setinversion(const Inversion& inverted);

  private:
    struct Engine;
    std::unique_ptr<Engine> e;
};

} // namespace player
