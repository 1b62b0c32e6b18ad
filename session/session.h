// The open file and what the user does with it: open, play, stop, seek, rewind, loop, take a
// convention, and the whole-file jobs (a normalised Play's scan, Export, the file's measurements).
// The faces (the window, the command line) call it and hear what happens as events, on the thread
// that owns the session when it collects; the transport behind it is the player's.
#pragma once

#include "player/player.h"
#include "session/choices.h"
#include "session/jobs.h"
#include "session/plan.h"
#include "session/queue.h"

#include <deque>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace session {

// The transport's facts and answers, as the faces read them.
using AudioResult = player::AudioResult;
using Ending = player::Ending;
using FileFacts = player::FileFacts;
using Inversion = player::Inversion;
using Mail = player::Mail;
using OpenFailure = player::OpenFailure;
using PlayFailure = player::PlayFailure;
using Status = player::Status;
using StreamErrors = player::StreamErrors;
using TrackerStatus = player::TrackerStatus;
using Device = player::Player::Device;
using Seams = player::Player::Seams;
using Trace = player::Player::Trace;

// The audio library for the program's start and end, and its output devices.
AudioResult audioinit(bool quiet = true);
// Head-related designs kept between runs in the user's cache ($XDG_CACHE_HOME, else ~/.cache,
// kelvaton/designs): a run needs the same set, order and rate as the one before more often than
// not, and making it again took most of a short render's time.
void keepdesigns();
void audioterminate();
void audiosleep(long ms);
std::vector<Device> devices();
// Room for a ring of samples; none without memory.
float* newsamples(std::size_t count);

// What a failure says to the user: the Play's, the open's (empty: nothing to say).
struct FailureFacts {
    std::string sofa, headphoneeq, device, readerror, why;
    int speakerfeeds = 0, devicechannels = 0;
};
std::string playfailuretext(PlayFailure failure, const FailureFacts& facts);
std::string openfailuretext(OpenFailure failure, const std::string& name);
// Why a file would not open, in a user's words: from the soundfile library's error and what the
// name is on the disk.
std::string openfailurewhy(OpenFailure failure, const std::string& name,
                           const std::string& sferror);

enum class EventKind {
    opened,         // a file opened (or opened again in a taken convention)
    playingchanged, // playing began or ended (playing says which)
    position,       // the place heard, with the levels (mail)
    done,           // a playback's done message came (playback), for faces that end it later
    ended,          // a playback ended (ending says how)
    readfailed,     // the reading of the playback under way failed
    jobprogress,    // progress of the job under way (job)
    jobended,       // a job ended (end)
    playstarted,    // a Play that waited for its scan plays
    playfailed,     // a Play that waited for its scan could not start (failure)
    seeked,         // the place was moved (frame): a seek, a step, Rewind
    queuechanged,   // files were queued, removed or marked, or another one opened
    handedon,       // the next file of the queue followed the open one with no gap: it is open
    volumechanged,  // the volume or mute changed
    loopchanged,    // Loop was ticked or unticked
};

struct Event {
    explicit Event(EventKind k) : kind(k) {}
    EventKind kind;
    bool playing = false;
    std::uint32_t playback = 0;
    player::Mail mail;
    player::Ending ending = player::Ending::stale;
    player::StreamErrors errors;
    JobProgress job;
    JobEnd end;
    player::PlayFailure failure = player::PlayFailure::none;
    std::int64_t frame = 0; // where a seek went
};

// How a Play asked for began.
enum class PlayStart { playing, measuring, failed };

class Session {
  public:
    using Listener = std::function<void(const Event&)>;
    explicit Session(Trace trace = nullptr, Seams seams = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Choices& choices() { return chosen; }
    const Choices& choices() const { return chosen; }
    // A face hears the events until it leaves (with the number subscribing gave).
    int subscribe(Listener listener);
    void unsubscribe(int listener);
    // The transport behind the session, for its own tests.
    player::Player& player() { return *transport; }
    const player::Player& player() const { return *transport; }

    // The open file and the transport's state.
    const FileFacts& file() const { return transport->file(); }
    const std::string& filename() const { return transport->filename(); }
    Status status() const { return transport->status(); }
    bool playing() const { return transport->playing(); }
    bool decodable() const { return transport->decodable(); }
    bool cantake(field::Convention c) const { return transport->cantake(c); }
    field::ConventionVerdict convention() const { return transport->convention(); }
    // A plain file that may be ambiX: 9 to 64 channels, a whole order's worth, and no channel
    // mask that says what its channels are (four channels are more often a quad recording).
    // Its order then; else 0.
    int ambixcandidate() const;
    const char* readerror() const { return transport->readerror(); }
    const std::string& failure() const { return transport->failure(); }
    // What a failed Play says, with the facts it names, and the reason and the way out beside
    // it where the text gives none (empty when it does).
    std::string playfailuretext(PlayFailure failure) const;
    std::string playfailurewhy(PlayFailure failure) const;

    // Between positions of a control of places + 1 steps and frames of the open file: the place
    // a frame shows at, and the first frame that shows at a place.
    int placeof(std::int64_t frame, int places) const;
    std::int64_t frameofplace(int place, int places) const;
    bool seek(std::int64_t frame);
    bool seekseconds(double seconds);
    bool rewind();
    void setloop(bool on);
    // The volume in dB (-60 to 0; 0 leaves the samples as they are), and mute.
    void setvolume(double db, bool muted);
    AudioResult start() { return transport->start(); }
    Ending end(std::uint32_t playback, StreamErrors* errors) {
        return transport->end(playback, errors);
    }

    // The loudspeakers: a preset, or a decoder designed from a layout; the output device.
    // Decoding to the loudspeakers of the AmbDec preset at path (empty: the square) for this and
    // later files; false with the reason when it cannot be read (the one in use stays). Only
    // while idle.
    bool usepreset(const std::string& path, std::string* why);
    // Decoding to a decoder designed from a layout (a standard name, or a JSON or AmbDec file)
    // for each file's order, in place of a preset; false with the reason when the layout cannot
    // be read or designed for (the decoder in use stays). Only while idle.
    bool uselayout(const std::string& nameorpath, const field::DesignOptions& o, std::string* why);
    const field::AmbdecPreset* preset() const { return current.get(); }
    // The near-field or subwoofer choice changed: the decoder made again (not while playing).
    void roomchanged();
    // The design in use, with its warnings; nullptr when decoding to a preset or the square.
    const field::DecoderDesign* design() const { return layout && current ? &made : nullptr; }
    int speakerfeeds() const { return transport->speakerfeeds(); }
    void setdevice(const std::string& name);
    const std::string& device() const { return transport->device(); }
    int devicechannels() const { return transport->devicechannels(); }

    // Turning the field: the scene, and a head tracker heard over OSC.
    void turnscene(double yaw, double pitch, double roll);
    bool listen(int port, const std::string& address, std::string* why);
    void stoplistening() { transport->stoplistening(); }
    TrackerStatus tracker() const { return transport->tracker(); }
    void recentre() { transport->recentre(); }
    Inversion inversion() const { return transport->inversion(); }
    void setinversion(const Inversion& i) { transport->setinversion(i); }

    // Opens the file (the job under way ends first: its file is read no more), plain
    // (N+1)^2-channel files as ambiX when the choices say so.
    player::OpenFailure open(const std::string& name);
    player::OpenFailure takeconvention(field::Convention convention);

    // The files to play. Several: Loop goes round them (a single file loops by itself), and the
    // one after the open one plays when it ends.
    const Queue& queue() const { return queued; }
    void queuefiles(const std::vector<std::string>& names, bool replace);
    void unqueue(std::size_t at);
    void movequeued(std::size_t from, std::size_t to);
    // Opens the queue's file at, making it the open one; one that will not open is marked with
    // why, in the user's words, and left where it is.
    player::OpenFailure openqueued(std::size_t at);
    // The next (previous) file that opens, passing over those that do not (marked); none: false,
    // and the open file stays.
    bool opennext();
    bool openprevious();

    // The plan of a delivery of the open file with the choices and these controls.
    Plan plan(bool decode) const;
    // Play: at once, or (normalised, not yet measured for this delivery) after a scan of the
    // whole file that runs as a job; its end plays, or says why it could not (playfailed).
    PlayStart play(bool decode, player::PlayFailure* failure);
    // Stops playback, or the scan a Play waits for.
    player::StreamErrors stop();
    bool waiting() const { return pending; } // a Play waits for its scan
    const Normalization& normalization() const { return norm; }

    // Whole-file work as a job; false when one already runs.
    // An empty label makes a quiet job: no progress is shown, and any other job ends it.
    bool run(const std::string& label, Runner::Work work, Runner::Finished finished = {});
    void cancel(); // the job under way, if any, ends (no jobended is heard)
    bool busy() const { return jobs.running(); }
    JobProgress progress() const { return jobs.progress(); }
    const Runner& runner() const { return jobs; }

    // Where the faces wait for the session (readable when the audio thread or a job left
    // something), and what they hear from it, on the owner's thread.
    int descriptor() const { return jobs.descriptor(); }
    int maildescriptor() const { return transport->maildescriptor(); }
    void collectjobs();
    void collectmail();
    // A face that hands a playback's done message through its own event loop (the window's
    // posted message) hears it as done and calls playdone itself; otherwise it ends at once.
    void deferends(bool on) { deferred = on; }
    // The end of a playback, when its done message comes (stamped with its number).
    void playdone(std::uint32_t playback);

  private:
    void publish(const Event& e);
    bool startplay(const Plan& p, player::PlayFailure* failure);
    Subject subject() const;
    void decoderforfile(); // the chosen decoder, designed for the open file's order
    void queueheard();     // Loop for the queue's size, and the faces told
    bool openstep(bool forward);
    // The queue's next files given to the player to follow with no gap, when they can: again from
    // the open one (follownext), or more after those given (followmore); and what follows once
    // one of them is the open file.
    void follownext();
    void followmore();
    void handedon();

    std::deque<std::size_t> followed; // the queue's files given to follow, in order
    std::uint32_t handons = 0;        // the player's, as last seen

    std::unique_ptr<player::Player> transport;
    Runner jobs;
    Choices chosen;
    Queue queued;
    std::vector<std::pair<int, Listener>> listeners;
    int listenersmade = 0;
    Normalization norm;
    std::string measuredkey, measuredname;
    field::LoudnessFigures measured;
    bool pending = false;  // a Play waits for its scan
    bool deferred = false; // the done message goes to the faces (deferends)
    std::string scanwhy;   // why the last scan for a Play failed
    Plan pendingplan;
    // The loudspeakers' decoder: a preset read, or the design for the open file from a layout.
    std::shared_ptr<const field::AmbdecPreset> current;
    std::shared_ptr<const field::AmbdecPreset> loaded; // the preset as read, before the room
    std::shared_ptr<const field::AmbdecPreset> inroom(const field::AmbdecPreset& p,
                                                      bool designed) const;
    std::unique_ptr<field::SpeakerLayout> layout;
    field::DesignOptions designoptions;
    field::DecoderDesign made;
};

} // namespace session
