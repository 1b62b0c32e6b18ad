#include "player/player.h"

#include "field/adm.h"
#include "field/ambdec.h"
#include "field/binaural.h"
#include "field/convention.h"
#include "field/headphoneeq.h"
#include "field/powermap.h"
#include "field/rotation.h"
#include "player/engine.h"
#include "player/headtracker.h"
#include "player/jackout.h"
#include "player/loudnessfeed.h"
#include "player/orientation.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>

namespace player {

namespace {
void quietalsa(const char*, int, const char*, int, const char*, ...) {}
void quietjack(const char*) {}
} // namespace

namespace {
AudioResult said(PaError error) {
    return error == paNoError ? AudioResult{} : AudioResult::failed(Pa_GetErrorText(error));
}
} // namespace

AudioResult audioinit(bool quiet) {
    if (quiet) {
        // The audio library probes every host API it knows as it starts, and their libraries
        // print on the terminal all they fail to find; none of it is the user's business.
        snd_lib_error_set_handler(quietalsa);
        jack_set_error_function(quietjack);
        jack_set_info_function(quietjack);
    }
    // A player has no business starting a JACK server for a probe; one already running serves.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    return said(Pa_Initialize());
}
void audioterminate() {
    // The audio library's own JACK host API asserts in its termination once the server it joined
    // has gone: then it is left as it is (the process's end frees it).
    if (!jackserverlost()) Pa_Terminate();
}
void audiosleep(long ms) { Pa_Sleep(ms); }

float* newsamples(std::size_t count) { return new (std::nothrow) float[count]; }

// Everything behind the door. The state PortAudio hands the callbacks is its own.
struct Player::Engine {
    Trace tracer = nullptr;
    Seams seams;
    PlayBuffer ring;
    PlayerState s;
    WindowMail postbox;
    FileFacts facts;
    std::unique_ptr<RefillEvent> event;
    std::unique_ptr<ReadThread> reader;
    PaStream* paStream = nullptr;
    // Playing as a JACK client: asked, the client (kept between playbacks), running now.
    bool usingjack = false;
    JackRequest jackasked;
    std::unique_ptr<JackOutput> jack;
    bool jackrunning = false;
    std::unique_ptr<field::BinauralRenderer> cached;
    std::string cachedkey;
    std::string why;
    FieldOrientation turn;
    std::unique_ptr<HeadTracker> tracker; // after turn, which its thread writes to
    field::Rotator rotator;
    // The decoder the session chose for the open file, and why it has none when it has none.
    std::shared_ptr<const field::AmbdecPreset> preset;
    std::string presetwhy;
    field::AdmHoa adm; // the open file's, when its ADM metadata describes HOA or one is taken
    // An A-format file's filters and the converter the reading thread runs them in.
    std::shared_ptr<const field::ArrayFilters> aformat;
    field::ArrayConverter capsules;
    // The convention the next open reads its file in, in place of what the file says.
    const field::AdmHoa* taking = nullptr;
    field::Convention takingconvention = field::Convention::sn3d;
    field::ConventionEstimator convention;
    field::AmbdecDecoder decoder;
    field::CovarianceMaker covariances;
    bool haspreset = false; // the decoder is set up for the open file
    // Stopped by the user (or never started): its end keeps the place rather than rewinding.
    bool stopped = true;
    std::string device;
    std::string name; // of the open file
    // What is delivered, measured as it goes.
    LoudnessFeed heard;
    int lastchannels = 0;
    // The file that follows with no gap, opened while playing, and which file of the playback's
    // the open one is (the audio thread's reports say which they are of).
    struct Next {
        int fd = -1;
        FileFacts facts;
        std::string name;
        std::int64_t frames = 0;
    };
    std::deque<Next> nexts; // file + 1, file + 2 ...
    std::uint32_t file = 0;
    int openfd = -1; // the open file's descriptor, the window's even while the reader reads another

    void trace(const char* text) const {
        if (tracer) tracer(text);
    }
    bool playing() const { return player::playing != 0; }
    bool tracked() const { return tracker && tracker->listening(); }
    void closefile();
    void takefile(int sndfd, const SndProps& props, field::Layout layout, float* samples);
    void applypreset();
    field::BinauralRenderer* renderer(const std::string& sofa, const std::string& eq,
                                      PlayFailure* failure);
    PlayFailure play(bool decode, field::BinauralRenderer* headphones);
    template <class Fail> PlayFailure playjack(const Fail& fail);
    StreamErrors closestream(bool alwaysstop);
    void endreader(); // and says how many samples were not numbers, once per playback
    void unwind();    // after a failed Play: back to idle, the place kept
    StreamErrors stop();
    bool rewind();
    void adopt(); // the file that followed is the open one
    // Once no callback or reading runs: the file this one of the playback's is open, the other
    // closed.
    void settle(std::uint32_t heardfile);
};

Player::Player(Trace tracer, Seams seams) : e(std::make_unique<Engine>()) {
    e->tracer = tracer;
    e->seams = std::move(seams);
    e->s.playbuf = &e->ring;
    e->s.mail = &e->postbox;
    e->s.trace = tracer;
    e->s.orientation = &e->turn;
}

Player::~Player() {
    e->stop();
    e->closestream(true);
    e->endreader();
    e->closefile();
}

bool Player::playing() const { return e->playing(); }

void Player::Engine::closefile() {
    settle(file);
    if (s.sndfd >= 0) sndclosefile(s.sndfd);
    s.sndfd = openfd = -1;
    delete[] ring.samples;
    ring.samples = nullptr;
    ring.blocks.clear();
    ring.drop();
    s.aformat = nullptr;
    aformat.reset();
}

void Player::Engine::takefile(int sndfd, const SndProps& props, field::Layout kind,
                              float* samples) {
    playsetfile(&s, sndfd, props, samples);
    haspreset = false; // set up again for this file's layout
    playsetrotator(&s, rotator.configure(props.channels, kind) ? &rotator : nullptr);
    s.covariances = covariances.configure(props.channels, kind) ? &covariances : nullptr;
    // What the file's levels say of its convention, from the first block read.
    s.convention = convention.configure(props.channels, kind) ? &convention : nullptr;
    s.conventionsaid.store(-1);
    s.firstorder.store(0);
    s.vertical.store(-1);
    const int size = s.covariances ? covariances.size() : 0;
    postbox.setchannels(props.channels, size);
    s.callback.heard.covariance.assign(PlayHistory::capacity * std::size_t(size), 0.0f);
}

OpenFailure Player::open(const std::string& name, bool ambix, const std::string& aformat) {
    const int sndfd = sndopenfile(name.c_str(), 1, 0);
    auto explain = [this] {
        e->why = sferrstr(); // kept for the message's reason
        e->trace((std::string("\n") + e->why + "\n").c_str());
    };
    if (sndfd < 0) {
        explain();
        return OpenFailure::unopenable;
    }
    SndProps props{};
    std::int64_t size = 0;
    OpenFailure failure = OpenFailure::none;
    if (sndreadheader(sndfd, &props) == 0) {
        failure = OpenFailure::noheader;
        explain();
    } else if (props.filetype != sndplainfile) {
        failure = OpenFailure::unsupported;
    } else if ((size = sndgetsize64(sndfd)) <= 0) {
        failure = OpenFailure::nosize;
        explain();
    }
    if (failure != OpenFailure::none) {
        sndclosefile(sndfd); // the open file stays
        return failure;
    }

    // A file whose ADM metadata says it is HOA is played as ambiX, whatever the user set; so is
    // one the user took a convention for, whatever it says.
    field::AdmHoa adm;
    std::string admwhy;
    const field::AdmHoa* taken = e->taking;
    const bool described = !taken && props.channelformat != sndchanbformat &&
                           field::admhoaof(sndfd, props.channels, &adm, &admwhy);
    if (taken) adm = *taken;
    // A plain four-channel file asked to be A-format: its capsules' filters at its rate.
    std::shared_ptr<const field::ArrayFilters> capsules;
    std::string aformatwhy;
    if (!aformat.empty() && !taken && !described && props.channels == 4 &&
        props.channelformat != sndchanbformat) {
        auto filters = std::make_shared<field::ArrayFilters>();
        if (field::aformatfilters(aformat, int(props.samplerate), filters.get(), &aformatwhy))
            capsules = std::move(filters);
    }
    // A field's head-locked pair, read beside it.
    SndContainer container;
    const bool headlocked = described && sndreadcontainer(sndfd, &container) == 1 &&
                            container.nondiegetic == 2 && !capsules;
    e->closefile();
    e->facts = FileFacts{};
    // An A-format file's slots hold its capsules and then the field made of them; a field with a
    // head-locked pair has the pairs after them.
    const std::size_t slots = std::size_t(playslots(props.samplerate, props.channels));
    const std::size_t count =
        std::size_t(props.channels) * playframes * slots * (capsules ? 2 : 1) +
        (headlocked ? 2 * playframes * slots : 0);
    float* samples = e->seams.allocate ? e->seams.allocate(count) : newsamples(count);
    if (!samples) {
        sndclosefile(sndfd);
        return OpenFailure::nomemory;
    }
    e->aformat = capsules;
    e->s.aformat = capsules ? &e->capsules : nullptr;
    e->s.headlocked = headlocked;
    if (capsules) e->capsules.configure(*capsules);
    const field::Layout layout = described || taken || capsules
                                     ? field::Layout::ambix
                                     : field::layoutof(props.channelformat, props.channels, ambix);
    // Everything else a playback of this file needs is had now, with the ring: one way out when
    // it does not fit.
    try {
        e->takefile(sndfd, props, layout, samples);
    } catch (const std::bad_alloc&) {
        e->closefile(); // the ring and the file with it
        return OpenFailure::nomemory;
    }
    FileFacts& f = e->facts;
    f.props = props;
    f.layout = layout;
    e->adm = adm;
    e->s.adm = (described || taken) && !adm.identity() ? &e->adm : nullptr;
    if (described) f.adm = adm.normalization;
    if (taken) f.taken = e->takingconvention;
    f.order = field::layoutorder(f.layout, props.channels);
    f.samples = size;
    f.seconds = double(std::uint64_t(size) / std::uint64_t(props.channels)) / props.samplerate;
    f.chanmask = static_cast<std::uint32_t>(sndgetchanmask(sndfd));
    if (sndreadcontainer(sndfd, &container) == 1) f.container = container.what;
    f.headlocked = headlocked;
    f.peaks.assign(std::size_t(props.channels), PeakEntry{});
    std::uint32_t timestamp = 0;
    f.haspeaks = sndreadpeaks(sndfd, props.channels, f.peaks.data(), &timestamp) == 1;
    if (!f.haspeaks) f.peaks.clear();
    // Undecoded until the session hands the decoder for this file (usedecoder).
    f.presetproblem.clear();
    if (described || taken) f.admhoa = adm;
    f.aformat = capsules;
    f.aformatproblem = aformatwhy;
    e->name = name;
    e->openfd = sndfd;
    return OpenFailure::none;
}

namespace {
// What a file read through FFmpeg is ("FLAC"), for a file that follows: the format line stays.
std::string containerof(int sndfd) {
    SndContainer c;
    return sndreadcontainer(sndfd, &c) == 1 ? c.what : std::string();
}
} // namespace

bool Player::follow(const std::string& name, bool ambix, std::string* why) {
    PlayerState& s = e->s;
    if (e->nexts.size() + 2 > PlayerState::links || e->openfd < 0) {
        *why = e->openfd < 0 ? "no file is open" : "enough files follow already";
        return false;
    }
    const int sndfd = sndopenfile(name.c_str(), 1, 0);
    SndProps props{};
    std::int64_t size = 0;
    field::AdmHoa adm;
    std::string admwhy;
    const FileFacts& now = e->facts;
    auto refuse = [&](std::string text) {
        if (sndfd >= 0) sndclosefile(sndfd);
        *why = std::move(text);
        return false;
    };
    if (sndfd < 0 || sndreadheader(sndfd, &props) == 0 || props.filetype != sndplainfile ||
        (size = sndgetsize64(sndfd)) <= 0)
        return refuse("it does not open as a soundfile");
    const field::Layout layout = field::layoutof(props.channelformat, props.channels, ambix);
    if (props.samplerate != now.props.samplerate || props.channels != now.props.channels)
        return refuse("another rate or channel count (" + std::to_string(props.samplerate) +
                      " Hz, " + std::to_string(props.channels) + " channels)");
    if (layout != now.layout || props.channelformat != now.props.channelformat ||
        std::uint32_t(sndgetchanmask(sndfd)) != now.chanmask || e->s.adm || e->taking ||
        e->aformat || e->s.headlocked || containerof(sndfd) != now.container ||
        (props.channelformat != sndchanbformat &&
         field::admhoaof(sndfd, props.channels, &adm, &admwhy)))
        return refuse("another channel format");
    const std::int64_t frames = size / props.channels;
    if (frames < playframes) return refuse("shorter than a block (4096 frames)");
    Engine::Next n;
    n.fd = sndfd;
    n.name = name;
    n.frames = frames;
    FileFacts& f = n.facts;
    f.props = props;
    f.layout = layout;
    f.order = now.order;
    f.samples = size;
    f.seconds = double(std::uint64_t(size) / std::uint64_t(props.channels)) / props.samplerate;
    f.chanmask = now.chanmask;
    f.peaks.assign(std::size_t(props.channels), PeakEntry{});
    std::uint32_t timestamp = 0;
    f.haspeaks = sndreadpeaks(sndfd, props.channels, f.peaks.data(), &timestamp) == 1;
    if (!f.haspeaks) f.peaks.clear();
    f.presetproblem = now.presetproblem;
    PlayerState::Link& link =
        s.follow[(e->file + 1 + std::uint32_t(e->nexts.size())) % PlayerState::links];
    e->nexts.push_back(std::move(n));
    link.frames.store(frames, std::memory_order_relaxed);
    link.fd.store(sndfd, std::memory_order_release);
    return true;
}

std::size_t Player::unfollow() {
    // From the last: those not yet read on into are given up; one that is plays, and so do all
    // before it (they are read in order), settled once heard or stopped.
    while (!e->nexts.empty()) {
        const std::uint32_t g = e->file + std::uint32_t(e->nexts.size());
        if (e->s.follow[g % PlayerState::links].fd.exchange(-1, std::memory_order_acq_rel) < 0)
            break;
        sndclosefile(e->nexts.back().fd);
        e->nexts.pop_back();
    }
    return e->nexts.size();
}

std::size_t Player::following() const { return e->nexts.size(); }

bool Player::wantsfollower() const {
    // Enough to cover what is read ahead and held by the device, and a margin.
    std::int64_t ahead = 0;
    for (const Engine::Next& n : e->nexts) ahead += n.frames;
    return e->openfd >= 0 && e->nexts.size() + 2 <= PlayerState::links &&
           ahead < 4 * std::int64_t(e->facts.props.samplerate);
}

std::uint32_t Player::handons() const { return e->file; }

void Player::Engine::adopt() {
    Next& n = nexts.front();
    sndclosefile(openfd);
    openfd = n.fd;
    facts = std::move(n.facts);
    name = std::move(n.name);
    s.fileframes = n.frames;
    nexts.pop_front();
    ++file;
}

void Player::Engine::settle(std::uint32_t heardfile) {
    while (!nexts.empty() && heardfile != file && heardfile - file <= nexts.size()) adopt();
    // What follows was not heard: given up, read on into or not.
    for (std::uint32_t g = file + 1; !nexts.empty(); ++g) {
        s.follow[g % PlayerState::links].fd.store(-1, std::memory_order_relaxed);
        sndclosefile(nexts.front().fd);
        nexts.pop_front();
    }
    s.sndfd = openfd;
}

const FileFacts& Player::file() const { return e->facts; }

bool Player::cantake(field::Convention convention) const {
    field::AdmHoa remap;
    return e->openfd >= 0 && !playing() && e->facts.order > 0 && !e->aformat &&
           field::conventionremap(convention, e->s.props.channels, &remap);
}

OpenFailure Player::takeconvention(field::Convention convention) {
    field::AdmHoa remap;
    if (!cantake(convention) || !field::conventionremap(convention, e->s.props.channels, &remap))
        return OpenFailure::unsupported;
    const std::int64_t place = status().position;
    e->taking = &remap;
    e->takingconvention = convention;
    const OpenFailure failure = open(std::string(e->name), false);
    e->taking = nullptr;
    if (failure == OpenFailure::none) seek(place);
    return failure;
}

bool Player::decodable() const {
    return e->openfd >= 0 && (e->s.props.channels == 4 || e->haspreset);
}

// The preset for the open file; a file that is not B-format plays as it is.
void Player::Engine::applypreset() {
    haspreset = false;
    facts.presetproblem = presetwhy;
    // A channel file goes to a rig only with its subwoofers' crossover.
    if (!preset || s.sndfd < 0 || (facts.order == 0 && !field::routeschannels(*preset))) return;
    std::string problem;
    try {
        haspreset = facts.order == 0
                        ? decoder.configurechannels(*preset, s.props.channels, facts.chanmask,
                                                    s.props.samplerate, &problem)
                        : decoder.configure(*preset, s.props.channels, facts.layout,
                                            s.props.samplerate, &problem, facts.admhoa.nfcrefdist);
    } catch (const std::bad_alloc&) {
        problem = "no memory for the decoder";
    }
    if (!haspreset) facts.presetproblem = problem.empty() ? "cannot decode this file" : problem;
}

field::BinauralRenderer* Player::Engine::renderer(const std::string& sofa, const std::string& eq,
                                                  PlayFailure* failure) {
    // With a head tracker the short period brings a turn of the head to the ears sooner; a JACK
    // server's period is its own.
    const int period = usingjack && jack && jack->period() > 0 ? jack->period()
                       : tracked()                             ? headphoneframes
                                                               : playframes;
    // An EQ file changed on disk since is read again.
    struct stat st {};
    if (!eq.empty()) ::stat(eq.c_str(), &st);
    const std::string key = std::to_string(s.props.channels) + "/" +
                            std::to_string(int(facts.layout)) + "/" +
                            std::to_string(s.props.samplerate) + "/" + std::to_string(period) +
                            "/" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + "/" + sofa + '\0' + eq;
    if (!cached || key != cachedkey) {
        why.clear();
        try {
            // The EQ first: a set that loads says nothing of an EQ that does not.
            field::HeadphoneEq check;
            if (!eq.empty() && !field::loadheadphoneeq(eq, s.props.samplerate, &check, &why)) {
                *failure = PlayFailure::noeq;
                return nullptr;
            }
            auto made = std::make_unique<field::BinauralRenderer>();
            if (!made->configure(s.props.channels, facts.layout == field::Layout::ambix,
                                 s.props.samplerate, sofa, period, &why,
                                 field::BinauralMethod::magls, eq))
                return nullptr;
            cached = std::move(made);
        } catch (const std::bad_alloc&) {
            why = "no memory for the rendering";
            return nullptr;
        }
        cachedkey = key;
    }
    return cached.get();
}

void Player::usejack(const JackRequest* request) {
    e->usingjack = request != nullptr;
    if (request) e->jackasked = *request;
    if (!request && e->jack && !playing()) e->jack.reset();
}

bool Player::jack() const { return e->usingjack; }

PlayFailure Player::play(const PlayRequest& request) {
    // The JACK client first: its period is the renderer's.
    if (e->usingjack) {
        if (!e->jack) e->jack = std::make_unique<JackOutput>();
        if (!e->jack->open(e->jackasked, &e->why)) return PlayFailure::nodevice;
    }
    field::BinauralRenderer* headphones = nullptr;
    if (e->openfd >= 0 && request.headphones && e->facts.order > 0) {
        PlayFailure failure = PlayFailure::nohrtf;
        headphones = e->renderer(request.sofa, request.headphoneeq, &failure);
        if (!headphones) return failure;
    }
    const bool decode = request.decode && (e->facts.layout != field::Layout::plain || e->haspreset);
    e->s.gain = request.gain;
    // A normalised playback's gain is its file's: the next one is measured and played anew.
    if (request.gain != 1.0f) {
        unfollow();
        e->settle(e->file);
    }
    e->stopped = false;
    const PlayFailure failure = e->play(decode, headphones);
    if (failure != PlayFailure::none) e->stopped = true;
    return failure;
}

PlayFailure Player::Engine::play(bool decode, field::BinauralRenderer* headphones) {
    // Never a stream or a reading thread without a file to read and a ring to read into.
    why.clear();
    if (s.sndfd < 0 || !ring.samples) {
        why = "No soundfile is open: choose one with Open first.";
        return PlayFailure::noopen;
    }
    if (s.aformat) capsules.reset(); // nothing of an earlier playback before it
    event.reset(new (std::nothrow) RefillEvent);
    if (!event) {
        trace("OnStop: failed to create Event\n");
        return PlayFailure::noevent;
    }
    s.binaural = headphones;
    s.presetdecoder = decode && !headphones && haspreset ? &decoder : nullptr;
    s.speakerfeeds = s.presetdecoder ? decoder.feeds() : 0;
    s.decode = decode && !headphones && !haspreset;
    // What is heard, measured: weighed by the speakers it goes to.
    {
        const field::Delivery d = headphones                          ? field::Delivery::headphones
                                  : s.presetdecoder                   ? field::Delivery::preset
                                  : s.decode && s.props.channels == 4 ? field::Delivery::square
                                                                      : field::Delivery::plain;
        const int outputs = headphones ? 2 : s.presetdecoder ? s.speakerfeeds : s.props.channels;
        s.headlockedto =
            s.headlocked ? field::headlockedoutputs(d, preset.get()) : std::array<int, 2>{-1, -1};
        s.loudness =
            heard.start(outputs, s.props.samplerate,
                        field::deliveryweights(d, s.props.channels, facts.chanmask, preset.get()),
                        &postbox)
                ? &heard
                : nullptr;
    }
    s.ambix = facts.layout == field::Layout::ambix;
    s.startfile = s.seekfile = file;
    playprepare(&s);
    char line[64];
    std::snprintf(line, sizeof line, "\nPlay: starting at frame %lld\n",
                  static_cast<long long>(s.playpos.load()));
    trace(line);

    // One way out for every failure before the stream starts: whatever this playback took goes.
    auto fail = [this](PlayFailure failure) {
        closestream(false);
        endreader();
        event.reset();
        return failure;
    };
    if (usingjack) return playjack(fail);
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
    if (!info) {
        why = "There is no output device to play on: is the sound server running?";
        return fail(PlayFailure::nodevice);
    }
    params.channelCount = outputchannels(&s);
    // The way out, said with every reason the device gives for not opening.
    const std::string wayout =
        s.binaural ? std::string()
        : facts.order > 0
            ? " Tick Headphones, or choose loudspeakers (a layout or a preset) and Decode."
            : " Choose an output device that takes them.";
    // Channels the device cannot take are said before the audio library tries them (and prints
    // its own complaint on the terminal).
    if (!s.presetdecoder && params.channelCount > info->maxOutputChannels) {
        why = "The output device (" + std::string(info->name) + ") takes at most " +
              std::to_string(info->maxOutputChannels) + " channels; this playback has " +
              std::to_string(params.channelCount) + "." + wayout;
        return fail(PlayFailure::noopen);
    }
    // A rig of more speakers than the device has channels is said before anything plays.
    lastchannels = info->maxOutputChannels;
    if (s.presetdecoder && info->maxOutputChannels < params.channelCount)
        return fail(PlayFailure::toofew);
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;
    // On headphones the device holds at least two whole blocks, whatever the period (a short one
    // is for how soon a turn of the head is rendered), so that a busy machine leaves no gap. To
    // loudspeakers it holds at least the time two blocks last at 48 kHz: at 192 kHz two blocks
    // are 43 ms, and a 16-channel playback on a busy machine was seen to run dry in them.
    params.suggestedLatency = std::max(
        params.suggestedLatency,
        2.0 * playframes / (s.binaural ? s.props.samplerate : std::min(s.props.samplerate, 48000)));
    // The renderer works in periods of its own size.
    const unsigned long period =
        s.binaural ? static_cast<unsigned long>(headphones->blockframes()) : playframes;
    if (const PaError opened =
            Pa_OpenStream(&paStream, nullptr, &params, double(s.props.samplerate), period,
                          paClipOff, playcallback, &s);
        opened != paNoError) {
        paStream = nullptr;
        why = "The output device (" + std::string(info->name) + ") would not open for " +
              std::to_string(params.channelCount) + " channels at " +
              std::to_string(long(s.props.samplerate)) + " Hz: " + Pa_GetErrorText(opened) + "." +
              wayout;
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
    if (seams.startstream ? !seams.startstream().ok
                          : (reader->release(), Pa_StartStream(paStream)) != paNoError) {
        // No callback ran and no end will be reported: back to idle as a Stop leaves it.
        unwind();
        return PlayFailure::nostart;
    }
    return PlayFailure::none;
}

template <class Fail> PlayFailure Player::Engine::playjack(const Fail& fail) {
    if (jack->rate() != s.props.samplerate) {
        why = "The JACK server runs at " + std::to_string(jack->rate()) + " Hz; this file is " +
              std::to_string(s.props.samplerate) +
              " Hz. Start the server at the file's rate, or play through the audio library.";
        return fail(PlayFailure::noopen);
    }
    // Ports named by what they carry, connected as the preset says unless asked otherwise.
    const int outs = outputchannels(&s);
    std::vector<std::string> speakers, wanted(static_cast<std::size_t>(outs));
    if (s.presetdecoder && preset)
        for (std::size_t k = 0; k < preset->speakers.size(); ++k) {
            speakers.push_back(preset->speakers[k].id);
            if (k < wanted.size()) wanted[k] = preset->speakers[k].port;
        }
    const bool square = !s.binaural && !s.presetdecoder && s.decode && s.props.channels == 4;
    const std::vector<std::string> names =
        jackportnames(s.binaural != nullptr, square, speakers, outs, facts.order,
                      facts.layout == field::Layout::fuma, facts.chanmask);
    try {
        reader = std::make_unique<ReadThread>(&s, event.get());
    } catch (const std::exception&) {
        trace("\nunable to create read thread");
        return fail(PlayFailure::nothread);
    }
    s.number = s.number + 1;
    // The server holds a few periods: a silent tail of three blocks covers them.
    playbegin(&s, event.get(), 3);
    if (!playfill(&s)) {
        unwind();
        return PlayFailure::unreadable;
    }
    reader->release();
    jackrunning = true;
    if (!jack->start(names, wanted, &s, &why)) {
        unwind();
        return PlayFailure::nostart;
    }
    if (!jack->unconnected().empty())
        trace(("\nJACK: not connected to " + jack->unconnected()).c_str());
    trace("\nplaying as a JACK client");
    return PlayFailure::none;
}

AudioResult Player::start() {
    if (!e->reader || !e->paStream) return said(paBadStreamPtr);
    e->reader->release();
    return said(Pa_StartStream(e->paStream));
}

void Player::Engine::unwind() {
    playend();
    closestream(false);
    endreader();
    // Nothing was heard: the next Play starts where this one would have.
    playdrop(&s, s.startframe);
}

StreamErrors Player::Engine::closestream(bool alwaysstop) {
    StreamErrors errors;
    if (jackrunning) {
        // Once deactivated no period runs: what had been heard by then is where Stop leaves it
        // (the end of the data, when it came first, was noted then).
        jack->stop();
        jackrunning = false;
        double expected = -1.0;
        s.finishedat.compare_exchange_strong(expected, s.clock());
        char line[64];
        std::snprintf(line, sizeof line, "\nJACK xruns: %u", unsigned(jack->xruns()));
        trace(line);
        return errors;
    }
    if (!paStream) return errors;
    if (alwaysstop || Pa_IsStreamStopped(paStream) == 0)
        errors.stop = said(Pa_StopStream(paStream));
    errors.close = said(Pa_CloseStream(paStream));
    paStream = nullptr;
    return errors;
}

void Player::Engine::endreader() {
    if (reader) reader->end();
    reader.reset();
    event.reset();
    heard.stop(); // the stream is closed: nothing is pushed any more
    if (const std::uint64_t lost = heard.dropped()) {
        char line[80];
        std::snprintf(line, sizeof line,
                      "\nloudness: %llu frames not measured (the meter fell behind)",
                      static_cast<unsigned long long>(lost));
        trace(line);
    }
    if (const std::uint64_t bad = s.nonfinite.exchange(0)) {
        char line[64];
        std::snprintf(line, sizeof line, "\nnon-finite samples replaced: %llu",
                      static_cast<unsigned long long>(bad));
        trace(line);
    }
}

StreamErrors Player::stop() { return e->stop(); }

StreamErrors Player::Engine::stop() {
    if (!playing()) return {};
    stopped = true;
    playend();
    const StreamErrors errors = closestream(true);
    // The device plays on until the stream has stopped, then drops what it still holds: what
    // had been heard by then is where the next Play goes on.
    const double now = stoppedat(&s);
    trace("\nStream closed");
    endreader();
    std::uint32_t heardfile = file;
    const std::int64_t place = playheard(&s, now, &heardfile);
    settle(heardfile);
    if (!playdrop(&s, place)) trace("\nError positioning sfile\n");
    return errors;
}

Ending Player::end(std::uint32_t playback, StreamErrors* errors) {
    PlayerState& s = e->s;
    if (playback != s.number) return Ending::stale;
    if (e->jackrunning && e->jack->lost()) {
        // The server went away: stopped there, the place heard kept, the client gone with it.
        *errors = e->stop();
        errors->lost = "The JACK server went away: playback stopped, the place is kept.";
        e->jack.reset();
        return Ending::kept;
    }
    e->trace("\nPlayback completed\n");
    char line[80];
    std::snprintf(line, sizeof line, "\nbuffers_to_play = %d, buffers_played = %d",
                  int(s.buffers_to_play.load()), int(s.buffers_played.load()));
    e->trace(line);
    playend();
    *errors = e->closestream(false);
    e->endreader();
    // A place asked for after the last block was handed over: there, rather than the end.
    if (s.seeks.load() != s.callback.playedseek) {
        e->settle(s.seekfile.load());
        if (!playdrop(&s, s.seekframe.load())) e->trace("\nError positioning sfile\n");
        return Ending::moved;
    }
    // Everything delivered was heard: the file of its last frame is the one open.
    std::uint32_t heardfile = e->file;
    playheard(&s, -1, &heardfile);
    e->settle(heardfile);
    if (e->stopped) return Ending::kept;
    e->trace("\nrewinding file");
    e->rewind();
    return Ending::rewound;
}

bool Player::rewind() { return e->rewind(); }

bool Player::Engine::rewind() {
    const bool moved = playdrop(&s, 0);
    std::fill(s.callback.ears.begin(), s.callback.ears.end(), 0.0f);
    if (s.binaural) s.binaural->reset();
    if (!moved) trace("\nError rewinding sfile\n");
    return moved;
}

bool Player::seek(std::int64_t frame) {
    PlayerState& s = e->s;
    if (e->openfd < 0 || s.props.channels <= 0) return false;
    frame = std::clamp<std::int64_t>(frame, 0, s.fileframes);
    if (!playing()) {
        const bool moved = playdrop(&s, frame);
        if (!moved) e->trace("\nError positioning sfile\n");
        return moved;
    }
    s.seekframe.store(frame, std::memory_order_relaxed);
    s.seekfile.store(e->file, std::memory_order_relaxed);
    s.seeks.fetch_add(1, std::memory_order_release);
    s.playpos.store(frame, std::memory_order_relaxed);
    if (e->event) e->event->set(); // the reading thread repositions the file at once
    return true;
}

bool Player::seekseconds(double seconds) {
    return seek(static_cast<std::int64_t>(seconds * e->s.props.samplerate));
}

void Player::setloop(bool on) { e->s.loop.store(on, std::memory_order_relaxed); }

void Player::setvolume(float linear) {
    const float v = std::isfinite(linear) ? std::clamp(linear, 0.0f, 1.0f) : 0.0f;
    e->s.volume.store(v, std::memory_order_relaxed);
}

Status Player::status() const {
    const PlayerState& s = e->s;
    Status st;
    st.fileopen = e->openfd >= 0;
    st.sndfd = e->openfd; // the reading thread's may be the next file's
    st.playing = playing();
    st.playback = s.number;
    st.position = s.playpos;
    st.ringslots = e->ring.samples ? e->ring.capacity() : 0;
    st.ringready = e->ring.capacity() ? e->ring.ready() : 0;
    st.ringempty = s.ringempty;
    st.underflows = s.underflows;
    st.streamopen = e->paStream != nullptr || e->jackrunning;
    st.decoding = s.decode;
    st.turnable = s.rotator != nullptr;
    return st;
}

const char* Player::readerror() const { return e->s.reader.readerror; }
const std::string& Player::failure() const { return e->why; }

int Player::maildescriptor() const { return e->postbox.descriptor(); }

Mail Player::collectmail() {
    Mail m;
    const PlayMail p = e->postbox.collect(&m.levels, &m.covariance);
    if (p.hasdone) e->trace("\npaStreamDone callback"); // the stream-finished callback's line
    // A place found before the newest seek is one the user has left: it would pull the slider
    // back from where it was moved.
    m.haspos = p.haspos && p.seek == e->s.seeks.load(std::memory_order_acquire);
    m.pos = p.pos;
    // The file that followed is being heard: the open one from now on (the reading thread left
    // the one before it for good: it read this block for the newest seek).
    while (m.haspos && p.file != e->file && p.file - e->file <= e->nexts.size()) {
        e->adopt();
        m.handedon = true;
    }
    if (m.haspos && p.file != e->file) m.haspos = false; // of a file no longer open
    m.hasdone = p.hasdone;
    m.done = p.done;
    m.hasfailed = p.hasfailed;
    m.failed = p.failed;
    m.hasloudness = p.hasloudness;
    m.momentary = p.loudness[0];
    m.shortterm = p.loudness[1];
    m.integrated = p.loudness[2];
    return m;
}

void Player::usedecoder(std::shared_ptr<const field::AmbdecPreset> preset,
                        const std::string& problem) {
    if (playing()) return;
    e->preset = std::move(preset);
    e->presetwhy = problem;
    e->applypreset();
}

field::ConventionVerdict Player::convention() const {
    field::ConventionVerdict v;
    const int said = e->s.conventionsaid.load(std::memory_order_relaxed);
    v.known = said >= 0;
    v.convention = v.known ? field::Convention(said) : field::Convention::sn3d;
    v.firstorder = e->s.firstorder.load(std::memory_order_relaxed);
    const float vertical = e->s.vertical.load(std::memory_order_relaxed);
    v.otherorder = vertical >= 0;
    v.vertical = v.otherorder ? vertical : 0;
    return v;
}

const std::string& Player::filename() const { return e->name; }
const field::AmbdecPreset* Player::decoderpreset() const {
    return e->haspreset ? e->preset.get() : nullptr;
}
field::Matrix3 Player::scenerotation() const { return e->turn.scenerotation(); }
int Player::speakerfeeds() const { return e->haspreset ? e->decoder.feeds() : 0; }
void Player::setdevice(const std::string& name) { e->device = name; }
const std::string& Player::device() const { return e->device; }
int Player::devicechannels() const { return e->lastchannels; }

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

void Player::turnscene(double yaw, double pitch, double roll) {
    e->turn.setscene(yaw, pitch, roll);
}

bool Player::listen(int port, const std::string& address, std::string* why) {
    if (!e->tracker) e->tracker = std::make_unique<HeadTracker>(&e->turn);
    return e->tracker->listen(port, address, why);
}

void Player::stoplistening() {
    if (e->tracker) e->tracker->close();
}

TrackerStatus Player::tracker() const {
    TrackerStatus t;
    if (!e->tracker) return t;
    t.listening = e->tracker->listening();
    t.port = e->tracker->port();
    const double last = e->tracker->lastmessage();
    t.secondssince = last < 0 ? -1 : playclock() - last;
    t.accepted = e->tracker->accepted();
    t.rejected = e->tracker->rejected();
    return t;
}

void Player::recentre() { e->turn.recentre(); }

Inversion Player::inversion() const {
    Inversion i;
    e->turn.invert(&i.yaw, &i.pitch, &i.roll);
    return i;
}

void Player::setinversion(const Inversion& i) { e->turn.setinvert(i.yaw, i.pitch, i.roll); }

} // namespace player
