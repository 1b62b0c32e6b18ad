/*
 * Joins the player, the file queue, the user's choices and a background job runner, and tells
 * subscribers of changes through events. Opening a file cancels a running job, then fits the
 * decoder to the file. Play turns the choices into a plan and starts it at once, or measures the
 * loudness on the worker first when the plan is normalised and no kept figures match. During
 * playback collectmail() has to be called repeatedly: it notices handovers to files given ahead,
 * keeps the queue's current entry in step and passes on positions, read failures and the end.
 */
#include "session/session.h"

#include "field/binaural.h"
#include "field/chain.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace session {

AudioResult audioinit(bool quiet) { return player::audioinit(quiet); }
void audioterminate() { player::audioterminate(); }

// Names the folder where finished designs are kept. A relative or empty XDG_CACHE_HOME is passed
// over for HOME's .cache, and if HOME is not absolute either, no folder is set at all.
void keepdesigns() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string folder = cache && *cache == '/' ? std::string(cache)
                               : home && *home == '/' ? std::string(home) + "/.cache"
                                                      : std::string();
    if (!folder.empty()) field::keepdesignsin(folder + "/kelvaton/designs");
}
void audiosleep(long ms) { player::audiosleep(ms); }
std::vector<Device> devices() { return player::Player::devices(); }
float* newsamples(std::size_t count) { return player::newsamples(count); }

std::string playfailuretext(PlayFailure failure, const FailureFacts& f) {
    // The switch has no default, so a compiler that warns of unhandled enumerators points here
    // when a failure is added without a text. The return after it serves values outside the
    // enumeration.
    switch (failure) {
    case PlayFailure::none: return {};
    case PlayFailure::noevent: return "Cannot start playback: no refill event";
    case PlayFailure::nothread: return "Cannot start playback: no reading thread";
    case PlayFailure::nodevice:
    case PlayFailure::noopen: return "Cannot open Audio Device";
    case PlayFailure::nofinished: return "Cannot set EOS callback";
    case PlayFailure::nostart: return "Cannot start Audio Device";
    case PlayFailure::unreadable: return "Cannot read the soundfile: " + f.readerror;
    case PlayFailure::noloudness: return "Cannot measure the loudness: " + f.why;
    case PlayFailure::noeq: return "Cannot load headphone EQ: " + f.headphoneeq + ": " + f.why;
    case PlayFailure::nohrtf: return "Cannot load HRTF: " + f.sofa + ": " + f.why;
    case PlayFailure::nonamed:
        return "Cannot open Audio Device: no output device is named " + f.device;
    case PlayFailure::toofew:
        return "Cannot decode to " + std::to_string(f.speakerfeeds) +
               " speakers: the output device has " + std::to_string(f.devicechannels) + " channels";
    }
    return {};
}

std::string openfailuretext(OpenFailure failure, const std::string& name) {
    switch (failure) {
    case OpenFailure::none: return {};
    case OpenFailure::unopenable: return "Cannot open Soundfile " + name;
    case OpenFailure::noheader: return "Cannot read Soundfile header";
    case OpenFailure::unsupported: return "Unsupported file format";
    case OpenFailure::nosize: return "Cannot read Soundfile size";
    case OpenFailure::nomemory: return " No Memory!";
    }
    return {};
}

// Finds the reason from the file as it is now, not as it was when the open failed. The filesystem
// checks apply to unopenable only; header and size failures go straight to the library's own
// message, and an empty message gives an empty reason.
std::string openfailurewhy(OpenFailure failure, const std::string& name,
                           const std::string& sferror) {
    namespace fs = std::filesystem;
    // With an error_code, status() reports a missing or unreachable path in its result instead of
    // throwing.
    std::error_code ec;
    const fs::file_status st = fs::status(name, ec);
    switch (failure) {
    case OpenFailure::none: return {};
    case OpenFailure::unsupported:
        return "It is a soundfile of a kind Kelvaton does not play (not plain samples).";
    case OpenFailure::nomemory: return "There is not enough memory to play it.";
    case OpenFailure::unopenable:
        // Compared with the library's exact wording, and before the filesystem checks, because a
        // file that exists and is readable can still fail for its name. Should the wording differ,
        // the checks below decide.
        if (sferror == "unknown sound file type - extension not set")
            return "Its name has no soundfile extension (.wav, .amb, .aif, .aiff, .aifc): give it "
                   "one, or set KSQ_SOUND_EXT to the extension such names take.";
        if (st.type() == fs::file_type::not_found) return "There is no file of that name.";
        if (st.type() == fs::file_type::directory) return "It is a folder, not a file.";
        if (st.type() != fs::file_type::regular && st.type() != fs::file_type::symlink)
            return "It is not a regular file.";
        if (::access(name.c_str(), R_OK) != 0)
            return "It cannot be read: " + std::string(std::strerror(errno)) + ".";
        break;
    case OpenFailure::noheader:
    case OpenFailure::nosize: break;
    }
    if (sferror == "Internal error: can't find file type")
        return "It is not a WAVE, AIFF or AIFC soundfile that Kelvaton can read: its header is "
               "not one it knows, or is damaged.";
    return sferror.empty() ? std::string() : "The soundfile library says: " + sferror + ".";
}

std::string Session::playfailuretext(PlayFailure failure) const {
    FailureFacts f;
    f.sofa = chosen.hrtf.empty() ? field::defaulthrtf : chosen.hrtf;
    f.headphoneeq = chosen.headphoneeq;
    f.device = transport->device();
    f.readerror = transport->readerror();
    // A loudness failure comes from the measuring job, which left its reason in scanwhy; the
    // player knows nothing of it and holds the reason for the others.
    f.why = failure == PlayFailure::noloudness ? scanwhy : transport->failure();
    f.speakerfeeds = transport->speakerfeeds();
    f.devicechannels = transport->devicechannels();
    return session::playfailuretext(failure, f);
}

// The order an open file could have if its channels were taken as ambiX, or 0 for no candidate.
// Only a file with a plain layout, no channel mask and at least 9 channels is considered, so
// ordinary four-channel files are not.
int Session::ambixcandidate() const {
    const FileFacts& f = transport->file();
    if (!transport->status().fileopen || f.layout != field::Layout::plain || f.chanmask != 0 ||
        f.props.channels < 9)
        return 0;
    return field::ambixorder(f.props.channels);
}

std::string Session::playfailurewhy(PlayFailure failure) const {
    switch (failure) {
    case PlayFailure::nodevice:
    case PlayFailure::noopen: return transport->failure();
    case PlayFailure::nostart: return "The output device opened but would not start.";
    default: return {};
    }
}

// Maps a frame to a control's scale from 0 to places, rounding down. In a 10 s file at 48000 Hz,
// frame 240000 of 100 places gives 50. Without a rate or a length it gives 0 rather than dividing
// by zero.
int Session::placeof(std::int64_t frame, int places) const {
    const FileFacts& f = transport->file();
    double position = 0;
    if (f.props.samplerate != 0 && f.seconds != 0)
        position = double(frame) / f.props.samplerate / f.seconds * places;
    return static_cast<int>(std::clamp(position, 0.0, double(places)));
}

// The inverse of placeof(), corrected for its rounding down. For 10 frames over 3 places, place 1
// starts from 3.33 cut to 3, but placeof(3) is 0.9, cut to 0, so the loop goes on to frame 4,
// which gives 1.
std::int64_t Session::frameofplace(int place, int places) const {
    const FileFacts& f = transport->file();
    const double frames = f.seconds * f.props.samplerate;
    // The first frame shown at this place, so that the reports from there leave the control
    // where the user put it.
    auto frame = static_cast<std::int64_t>(frames * place / places);
    while (frame < std::int64_t(frames) && placeof(frame, places) < place) ++frame;
    return frame;
}

void Session::setloop(bool on) {
    const bool was = chosen.loop;
    chosen.loop = on;
    // One file loops in the player, with no gap; several go round the queue.
    transport->setloop(on && queued.size() <= 1);
    if (was != on) {
        follownext(); // the first may follow the last now, or no longer
        publish(Event{EventKind::loopchanged});
    }
}

// Has to follow each edit of the queue: going from one file to two moves looping from the player
// to the queue, and the files given ahead may no longer be the right ones.
void Session::queueheard() {
    transport->setloop(chosen.loop && queued.size() <= 1);
    follownext();
    publish(Event{EventKind::queuechanged});
}

void Session::follownext() {
    // Those the player reads already stay; the queue may have changed after them.
    followed.resize(std::min(followed.size(), transport->unfollow()));
    // An index equal to the size matches no entry, so this clears the reason on each of them and
    // lets them be tried again.
    queued.reopensfor(queued.size(), {});
    followmore();
}

// Gives the player files for as long as it wants followers, each chosen after the last one given
// and not after the open one. With file 0 open and 1 already given, the next is 2, or 0 again in a
// queue of two with loop.
void Session::followmore() {
    // A normalised playback measures each file before it plays.
    if (queued.size() <= 1 || chosen.normalize.on || !transport->status().fileopen) return;
    while (transport->wantsfollower()) {
        const std::optional<std::size_t> from =
            followed.empty() ? queued.current() : followed.back();
        if (!from) return;
        const std::optional<std::size_t> at = queued.after(*from, chosen.loop);
        // One that could not follow is not tried again until the queue or the playback changes.
        if (!at || !queued.entries()[*at].reopens.empty()) return;
        std::string why;
        if (!transport->follow(queued.entries()[*at].name, chosen.ambix, &why)) {
            queued.reopensfor(*at, why);
            return;
        }
        followed.push_back(*at);
    }
}

// Catches up with the handovers counted by the player since the last look, taking one followed
// entry off the front for each. The name is compared because the queue may have been edited since
// the index was noted; an entry that does not match is dropped without becoming current.
void Session::handedon() {
    for (; handons != transport->handons() && !followed.empty(); ++handons) {
        if (followed.front() < queued.size() &&
            queued.entries()[followed.front()].name == transport->filename())
            queued.setcurrent(followed.front());
        followed.pop_front();
    }
    // Set even if followed ran out first, otherwise the same handover would be seen again on the
    // next call.
    handons = transport->handons();
    if (!transport->playing()) followed.clear(); // settled: nothing follows any more
    // The kept loudness figures belong to the file before, so a later normalised Play measures
    // again.
    measuredkey.clear();
    publish(Event{EventKind::handedon});
    publish(Event{EventKind::opened});
    followmore();
    publish(Event{EventKind::queuechanged});
}

void Session::queuefiles(const std::vector<std::string>& names, bool replace) {
    if (replace)
        queued.replace(names);
    else
        queued.add(names);
    // Each file's format and length for the list, from its header alone (a moment a file).
    for (std::size_t i = 0; i < queued.size(); ++i) {
        // Entries already described are not read twice. One whose header would not read keeps no
        // facts and is tried again the next time files are added.
        if (queued.entries()[i].facts) continue;
        const std::string& name = queued.entries()[i].name;
        Subject s;
        std::string why;
        if (!subjectof(name, chosen.ambix, &s, &why)) continue;
        const std::int64_t samples = s.samples;
        Queue::Entry::Facts f;
        f.channels = s.channels;
        f.rate = s.rate;
        f.channelformat = s.channelformat;
        f.layout = s.layout;
        // Samples are counted over all channels, so they are divided by the channels first: 960000
        // samples in 2 channels at 48000 Hz are 480000 frames, 10 s.
        f.seconds =
            s.channels > 0 && s.rate > 0 && samples > 0 ? double(samples / s.channels) / s.rate : 0;
        queued.describe(i, f);
    }
    queueheard();
}

void Session::unqueue(std::size_t at) {
    queued.remove(at);
    queueheard();
}

void Session::movequeued(std::size_t from, std::size_t to) {
    queued.move(from, to);
    queueheard();
}

player::OpenFailure Session::openqueued(std::size_t at) {
    if (at >= queued.size()) return player::OpenFailure::unopenable;
    // Copied rather than referred to, since open() publishes an event and a listener may change
    // the list while the name is still needed.
    const std::string name = queued.entries()[at].name;
    const player::OpenFailure failure = open(name);
    if (failure == player::OpenFailure::none) {
        // Needed although open() sets the current entry too: open() goes by name and settles on
        // the first match. In a queue of a, b, b with a open, opening index 2 would leave 1 as
        // current.
        queued.setcurrent(at);
        queued.mark(at, {});
    } else {
        queued.mark(at, openfailuretext(failure, "") +
                            (failure == player::OpenFailure::unopenable ? name : std::string()) +
                            ": " + openfailurewhy(failure, name, transport->failure()));
    }
    queueheard();
    return failure;
}

bool Session::openstep(bool forward) {
    // Each file that will not open is marked, and the next one tried: at most the whole queue.
    for (std::size_t tried = 0; tried < queued.size(); ++tried) {
        const std::optional<std::size_t> at =
            forward ? queued.next(chosen.loop) : queued.previous(chosen.loop);
        if (!at) return false;
        // A failed open leaves the queue's current entry where it was but marks the one tried, so
        // the next pass starts from the same place and steps over it.
        if (openqueued(*at) == player::OpenFailure::none) return true;
    }
    return false;
}

bool Session::opennext() { return openstep(true); }
bool Session::openprevious() { return openstep(false); }

void Session::setvolume(double db, bool muted) {
    const double was = chosen.volume;
    const bool wasmuted = chosen.mute;
    // Held to -60 to 0 dB, with infinities and NaN taken as 0 dB. The player gets a linear factor:
    // -20 dB gives 0.1. Muting sends 0 but keeps the chosen level for when it is lifted.
    chosen.volume = std::clamp(std::isfinite(db) ? db : 0.0, -60.0, 0.0);
    chosen.mute = muted;
    transport->setvolume(muted ? 0.0f : float(std::pow(10.0, chosen.volume / 20)));
    if (was != chosen.volume || wasmuted != muted) publish(Event{EventKind::volumechanged});
}

namespace {
Event seeked(std::int64_t frame) {
    Event e{EventKind::seeked};
    e.frame = frame;
    return e;
}
} // namespace

bool Session::seek(std::int64_t frame) {
    const bool moved = transport->seek(frame);
    // The position published is the one the player reports after the move, which need not be the
    // frame asked for.
    if (moved) publish(seeked(transport->status().position));
    return moved;
}

bool Session::seekseconds(double seconds) {
    const bool moved = transport->seekseconds(seconds);
    if (moved) publish(seeked(transport->status().position));
    return moved;
}

bool Session::rewind() {
    const bool moved = transport->rewind();
    if (moved) publish(seeked(0));
    return moved;
}

void Session::setdevice(const std::string& name) {
    chosen.device = name;
    transport->setdevice(name);
}

void Session::turnscene(double yaw, double pitch, double roll) {
    // The first value says whether there is a turn at all: it is true as soon as one angle differs
    // from 0.
    chosen.rotate = Angles{yaw != 0 || pitch != 0 || roll != 0, yaw, pitch, roll};
    transport->turnscene(yaw, pitch, roll);
}

bool Session::listen(int port, const std::string& address, std::string* why) {
    // The port and address enter the choices only once the player listens there, so a failed
    // attempt leaves the earlier ones.
    if (!transport->listen(port, address, why)) return false;
    chosen.oscport = port;
    chosen.oscaddress = address;
    return true;
}

Session::Session(Trace trace, Seams seams)
    : transport(std::make_unique<player::Player>(trace, std::move(seams))) {}

Session::~Session() {
    // The runner is cancelled directly and not through cancel(), which could publish events to
    // listeners while the session is being destroyed.
    jobs.cancel(); // its file goes before the player's
    transport->stop();
}

int Session::subscribe(Listener listener) {
    // Numbers start after the counter's current value and are not given out again, so an old
    // number cannot remove a later listener.
    listeners.emplace_back(++listenersmade, std::move(listener));
    return listenersmade;
}

void Session::unsubscribe(int listener) {
    std::erase_if(listeners, [listener](const auto& l) { return l.first == listener; });
}

// Calls the listeners directly, in the order they subscribed. A listener must not unsubscribe from
// within its call, since that erases from the container being walked here.
void Session::publish(const Event& e) {
    for (const auto& l : listeners) l.second(e);
}

void Session::cancel() {
    const bool waited = pending;
    // Read before the runner is cancelled, so that the event can still name the job that was
    // stopped.
    const std::string label = jobs.progress().label;
    pending = false;
    jobs.cancel();
    // Only a Play waiting for its measurement is reported here: its job has ended and playback is
    // not coming. Cancelling another job publishes nothing from this method.
    if (waited) {
        Event e{EventKind::jobended};
        e.end.label = label;
        e.end.cancelled = true;
        publish(e);
        Event p{EventKind::playingchanged};
        p.playing = false;
        publish(p);
    }
}

player::OpenFailure Session::open(const std::string& name) {
    cancel(); // the file table is ours again before another file opens
    const player::OpenFailure failure = transport->open(name, chosen.ambix, chosen.aformat);
    // Done after a failed open too, so that the decoder follows whatever file state the player is
    // left with.
    decoderforfile();
    if (failure == player::OpenFailure::none) {
        measuredkey.clear();
        // The queue's open file is the one opened, however it was.
        const std::optional<std::size_t> at = queued.current();
        // A current entry that already bears the name is kept, so that with the same file queued
        // twice the second does not jump back to the first.
        if (!at || queued.entries()[*at].name != name)
            for (std::size_t i = 0; i < queued.size(); ++i)
                if (queued.entries()[i].name == name) {
                    queued.setcurrent(i);
                    break;
                }
        publish(Event{EventKind::opened});
    }
    return failure;
}

player::OpenFailure Session::takeconvention(field::Convention convention) {
    cancel();
    const player::OpenFailure failure = transport->takeconvention(convention);
    decoderforfile();
    if (failure == player::OpenFailure::none) {
        measuredkey.clear();
        publish(Event{EventKind::opened});
    }
    return failure;
}

// Loads into a new object and swaps it in only on success, so a bad preset leaves the decoder in
// use untouched. An empty path takes away both preset and layout.
bool Session::usepreset(const std::string& path, std::string* why) {
    if (transport->playing()) {
        *why = "not while playing";
        return false;
    }
    std::shared_ptr<const field::AmbdecPreset> chosenpreset;
    if (!path.empty()) {
        auto loaded = std::make_shared<field::AmbdecPreset>();
        if (!field::loadambdec(path, loaded.get(), why)) return false;
        chosenpreset = std::move(loaded);
    }
    // decoderforfile() prefers a layout to a preset, so the layout has to go for the preset to
    // take effect.
    layout.reset();
    loaded = std::move(chosenpreset);
    decoderforfile();
    return true;
}

void Session::roomchanged() {
    if (transport->playing()) return;
    decoderforfile();
}

// Works on a copy: the preset as loaded stays without the room's settings, and a later change of
// the room starts from it again instead of adding to the previous change.
std::shared_ptr<const field::AmbdecPreset> Session::inroom(const field::AmbdecPreset& p,
                                                           bool designed) const {
    auto roomed = std::make_shared<field::AmbdecPreset>(p);
    applyroom(chosen, designed, roomed.get());
    return roomed;
}

bool Session::uselayout(const std::string& nameorpath, const field::DesignOptions& options,
                        std::string* why) {
    if (transport->playing()) {
        *why = "not while playing";
        return false;
    }
    auto loaded = std::make_unique<field::SpeakerLayout>();
    // A first-order design made only to find out whether the layout can be used, then thrown away.
    // The decoder itself is designed in decoderforfile() for the file's order, which may still
    // fail.
    field::DecoderDesign trial;
    if (!field::loadlayout(nameorpath, loaded.get(), why) ||
        !field::designdecoder(*loaded, 1, options, &trial, why))
        return false;
    layout = std::move(loaded);
    designoptions = options;
    decoderforfile();
    return true;
}

// A layout's decoder is designed for the file's order (without a file, for the most the layout
// carries); a design that fails leaves the last one shown and the file undecoded, with why.
void Session::decoderforfile() {
    if (!layout) {
        current = loaded ? inroom(*loaded, false) : nullptr;
        transport->usedecoder(current, {});
        return;
    }
    const player::FileFacts& f = transport->file();
    // A third-order file gets a design of order 3; a file of order 0, like no file, gets the
    // greatest order.
    const int order = transport->status().fileopen && f.order > 0 ? f.order : field::maxorder;
    std::string problem;
    field::DecoderDesign design;
    if (!field::designdecoder(*layout, order, designoptions, &design, &problem)) {
        transport->usedecoder(nullptr, problem);
        return;
    }
    made = std::move(design);
    current = inroom(made.preset, true);
    transport->usedecoder(current, {});
}

// Collects the open file's facts for the plan. The sample count is not filled in and stays 0, so
// nothing planned from this subject may depend on the length.
Subject Session::subject() const {
    const player::FileFacts& f = transport->file();
    Subject s;
    s.channels = f.props.channels;
    s.rate = int(f.props.samplerate);
    s.channelformat = f.props.channelformat;
    s.chanmask = f.chanmask;
    s.layout = f.layout;
    s.adm = f.admhoa;
    if (f.aformat) s.aformat = *f.aformat;
    return s;
}

Plan Session::plan(bool decode) const {
    Asked a;
    a.decode = decode;
    a.headphones = chosen.headphones;
    // Set only when an HRTF was chosen; otherwise the default that Asked begins with stays.
    if (!chosen.hrtf.empty()) a.sofa = chosen.hrtf;
    a.headphoneeq = chosen.headphoneeq;
    a.decoder = transport->decoderpreset();
    a.turn = transport->status().turnable;
    a.rotation = transport->scenerotation();
    a.normalize = chosen.normalize;
    return session::plan(subject(), a);
}

// Starts the player on a decided plan. For a normalised one, norm must already hold this file's
// gain, as both callers in play() see to; for others it is reset so that no old gain is shown.
bool Session::startplay(const Plan& p, player::PlayFailure* failure) {
    player::PlayRequest r;
    r.decode = p.decode;
    r.headphones = p.headphones;
    r.sofa = p.setup.sofa;
    r.headphoneeq = p.setup.headphoneeq;
    r.gain = p.normalize.on ? lineargain(norm) : 1.0f;
    if (!p.normalize.on) norm = Normalization{};
    // Given before the ring is filled, so that even a short first file is followed.
    follownext();
    player::JackRequest jack;
    jack.name = chosen.jackname.empty() ? "kelvaton" : chosen.jackname;
    jack.connect = chosen.jackconnect;
    jack.noconnect = chosen.noconnect;
    // The request is a local object, so the pointer is good only until this method returns;
    // without JACK chosen the player is given nullptr.
    transport->usejack(chosen.jack ? &jack : nullptr);
    *failure = transport->play(r);
    if (*failure != player::PlayFailure::none) return false;
    Event e{EventKind::playingchanged};
    e.playing = true;
    publish(e);
    return true;
}

PlayStart Session::play(bool decode, player::PlayFailure* failure) {
    *failure = player::PlayFailure::none;
    if (transport->playing() || pending) return PlayStart::failed;
    const Plan p = plan(decode);
    const std::string name = transport->filename();
    // Figures are reused only if both the delivery and the file match: the same file heard another
    // way can have another loudness.
    const bool known = measuredkey == p.measurekey && measuredname == name;
    if (!p.normalize.on || !transport->status().fileopen || known) {
        if (p.normalize.on) norm = normalizing(measured, p.normalize.lufs);
        return startplay(p, failure) ? PlayStart::playing : PlayStart::failed;
    }
    // The whole file as this Play delivers it, measured once for the file and delivery, on the
    // worker: the window answers meanwhile, and Stop or Open cancels it.
    jobs.cancel();
    // Shared by the work and its ending, both of which hold a copy of the pointer. The figures
    // therefore outlive this call, and they reach measured only after a successful end.
    auto figures = std::make_shared<field::LoudnessFigures>();
    const field::ChainSetup setup = p.setup;
    const bool started = jobs.start(
        "Measuring the loudness for Normalize",
        [name, setup, figures](const Progress& progress, std::string* why) {
            // Running out of memory is turned into an ordinary failed job with a reason, so the
            // exception does not leave the work function.
            try {
                return field::measurefile(name, setup, figures.get(), why, progress);
            } catch (const std::bad_alloc&) {
                *why = "no memory for the measurement";
                return false;
            }
        },
        [this, p, name, figures](const JobEnd& end) {
            // Cleared before the events go out, so that a listener which answers them no longer
            // finds a Play waiting.
            pending = false;
            scanwhy = end.why;
            Event ended{EventKind::jobended};
            ended.end = end;
            publish(ended);
            // Stays noloudness when the measurement failed, and playfailuretext() then explains it
            // from scanwhy. If the measurement succeeded, startplay() overwrites it with the
            // player's own result.
            player::PlayFailure failure = player::PlayFailure::noloudness;
            if (end.ok) {
                measured = *figures;
                measuredkey = p.measurekey;
                measuredname = name;
                norm = normalizing(measured, p.normalize.lufs);
                if (startplay(p, &failure)) {
                    publish(Event{EventKind::playstarted});
                    return;
                }
            }
            Event e{EventKind::playfailed};
            e.failure = failure;
            e.end = end;
            publish(e);
        });
    if (!started) return PlayStart::failed;
    pending = true;
    pendingplan = p;
    return PlayStart::measuring;
}

player::StreamErrors Session::stop() {
    // While the measurement runs nothing plays yet, so stopping means cancelling the job, and
    // there are no stream errors to return.
    if (pending) {
        cancel();
        return {};
    }
    if (!transport->playing()) return {};
    const StreamErrors errors = transport->stop();
    // A handover may have happened since the mail was last collected; settling it here leaves the
    // queue on the file that was really playing.
    if (transport->handons() != handons) handedon();
    followed.clear(); // given up by the player
    publish(Event{EventKind::playingchanged});
    return errors;
}

bool Session::run(const std::string& label, Runner::Work work, Runner::Finished finished) {
    // A quiet job (no label: a look at a file's first seconds) gives way to one the user asked for.
    if (!label.empty() && jobs.running() && jobs.progress().label.empty()) jobs.cancel();
    // One job at a time: a measurement for Play or another labelled job makes this return false,
    // and the work is not started.
    if (pending || jobs.running()) return false;
    return jobs.start(label, std::move(work), [this, finished](const JobEnd& end) {
        // The caller's own ending runs before the event, so listeners see its results already in
        // place.
        if (finished) finished(end);
        Event e{EventKind::jobended};
        e.end = end;
        publish(e);
    });
}

void Session::collectjobs() {
    if (jobs.collect()) return;
    if (jobs.running()) {
        Event e{EventKind::jobprogress};
        e.job = jobs.progress();
        publish(e);
    }
}

void Session::collectmail() {
    Event e{EventKind::position};
    e.mail = transport->collectmail();
    // Handovers are settled before the position is published, so that listeners have the new file
    // when its first position arrives.
    if (transport->handons() != handons)
        handedon();
    else if (transport->playing())
        followmore(); // as the files ahead are read, more of the queue follows
    if (e.mail.haspos && transport->playing()) publish(e);
    if (e.mail.hasfailed) {
        Event f{EventKind::readfailed};
        f.mail = e.mail;
        publish(f);
    }
    if (!e.mail.hasdone) return;
    // When deferred, the end is only announced with its playback number and nothing is settled
    // yet; playdone() with that number does the rest.
    if (!deferred) {
        playdone(e.mail.done);
        return;
    }
    Event d{EventKind::done};
    d.playback = e.mail.done;
    publish(d);
}

void Session::playdone(std::uint32_t playback) {
    Event e{EventKind::ended};
    e.ending = transport->end(playback, &e.errors);
    // The end belongs to a playback that is no longer the present one, for example after Stop and
    // a new Play, so the session's state and its listeners are left alone.
    if (e.ending == player::Ending::stale) return;
    if (transport->handons() != handons) handedon();
    followed.clear(); // given up by the player
    publish(e);
    publish(Event{EventKind::playingchanged});
}

} // namespace session
