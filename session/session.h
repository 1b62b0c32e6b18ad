// The open file and what the user does with it: open, play, stop, seek, rewind, loop, take a
// convention, and the whole-file jobs (a normalised Play's scan, Export, the file's measurements).
// The faces (the window, the command line) call it and hear what happens as events, on the thread
// that owns the session when it collects; the transport behind it is the player's.
#pragma once

#include "player/player.h"
#include "session/choices.h"
#include "session/jobs.h"
#include "session/plan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace session {

enum class EventKind {
    opened,         // a file opened (or opened again in a taken convention)
    playingchanged, // playing began or ended (playing says which)
    position,       // the place heard, with the levels (mail)
    ended,          // a playback ended (ending says how)
    readfailed,     // the reading of the playback under way failed
    jobprogress,    // progress of the job under way (job)
    jobended,       // a job ended (end)
    playstarted,    // a Play that waited for its scan plays
    playfailed,     // a Play that waited for its scan could not start (failure)
};

struct Event {
    explicit Event(EventKind k) : kind(k) {}
    EventKind kind;
    bool playing = false;
    player::Mail mail;
    player::Ending ending = player::Ending::stale;
    player::StreamErrors errors;
    JobProgress job;
    JobEnd end;
    player::PlayFailure failure = player::PlayFailure::none;
};

// How a Play asked for began.
enum class PlayStart { playing, measuring, failed };

class Session {
  public:
    using Listener = std::function<void(const Event&)>;
    explicit Session(player::Player::Trace trace = nullptr, player::Player::Seams seams = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Choices& choices() { return chosen; }
    const Choices& choices() const { return chosen; }
    void subscribe(Listener listener);
    // The transport, for what the faces only read (its status, the file's facts).
    player::Player& player() { return *transport; }
    const player::Player& player() const { return *transport; }

    // Opens the file (the job under way ends first: its file is read no more).
    player::OpenFailure open(const std::string& name);
    player::OpenFailure takeconvention(field::Convention convention);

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
    // The end of a playback, when its done message comes (stamped with its number).
    void playdone(std::uint32_t playback);

  private:
    void publish(const Event& e);
    bool startplay(const Plan& p, player::PlayFailure* failure);
    Subject subject() const;

    std::unique_ptr<player::Player> transport;
    Runner jobs;
    Choices chosen;
    std::vector<Listener> listeners;
    Normalization norm;
    std::string measuredkey, measuredname;
    field::LoudnessFigures measured;
    bool pending = false; // a Play waits for its scan
    Plan pendingplan;
};

} // namespace session
