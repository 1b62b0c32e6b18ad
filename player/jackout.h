// Playing as a JACK client (libjack) beside the audio library: ports named by what they carry,
// connected as asked, the server's rate and period. The process callback runs the player's
// callback into a buffer made beforehand and copies it to the ports: no allocation, no lock, no
// trace.
#pragma once

#include "player/player.h"
#include "player/playstate.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace player {

constexpr int maxjackports = 64;

class JackOutput {
  public:
    JackOutput();
    ~JackOutput();
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;
    // The client, with the server's rate and period; false with the reason (no server, a period
    // longer than a block).
    bool open(const JackRequest& request, std::string* why);
    int rate() const { return serverrate; }
    int period() const { return serverperiod; }
    // Ports of these names (their connections, per port: a port of the server or empty), the
    // player's callback to run, then running and connected; false with the reason.
    bool start(const std::vector<std::string>& names, const std::vector<std::string>& wanted,
               PlayerState* state, std::string* why);
    // Frames from a period's start to when it is heard, once started.
    int latency() const { return outlatency.load(std::memory_order_relaxed); }
    // No process callback runs once this returns; the client stays for the next start.
    void stop();
    void close();
    bool lost() const { return gone.load(std::memory_order_acquire); }
    std::uint32_t xruns() const { return overruns.load(std::memory_order_relaxed); }
    // What did not connect, said after start (empty: all did).
    const std::string& unconnected() const { return missing; }

  private:
    static int process(unsigned frames, void* self);
    static int xrun(void* self);
    static void shutdown(void* self);
    struct Client;
    std::unique_ptr<Client> client;
    std::string name;
    JackRequest asked;
    int serverrate = 0, serverperiod = 0;
    std::atomic<int> outlatency{0};
    // Set up before the client runs and published by armed (libjack's own hand-over to its
    // thread is not one the thread sanitizer sees).
    PlayerState* state = nullptr;
    std::atomic<bool> armed{false};
    // Connected as asked: till then periods are silence, so that nothing of the file is played
    // to ports no one listens to yet.
    std::atomic<bool> live{false};
    std::vector<float> scratch; // interleaved, a block's worth
    std::atomic<bool> gone{false}, finished{false};
    std::atomic<std::uint32_t> overruns{0};
    std::string missing;
};

// Whether a JACK server this process played to went away.
bool jackserverlost();

// The names of a playback's ports: what each output carries. channels: the outputs'.
std::vector<std::string> jackportnames(bool headphones, bool square,
                                       const std::vector<std::string>& speakers, int channels,
                                       int acnorder, bool fuma, std::uint32_t chanmask);

} // namespace player
