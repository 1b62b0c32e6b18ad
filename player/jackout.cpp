/*
 * Plays through a JACK server by letting the server's thread pull each period from the player's
 * own callback. The client is made by open, given ports, activated and connected by start,
 * silenced but kept by stop, and given up by close. The calling thread and the server's callbacks
 * meet in two flags: armed publishes the playback's state and buffers, and live lets sound out
 * once the connections are made. The end of the data and the loss of the server both end in
 * playfinished.
 */
#include "player/jackout.h"

#include "player/callback.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace player {

namespace {
// Set by shutdown and never cleared, so it outlives the JackOutput whose server went away.
std::atomic<bool> lostserver{false};
} // namespace

bool jackserverlost() { return lostserver.load(std::memory_order_acquire); }

// Keeps libjack's types out of the header. ports[k] carries channel k of the interleaved block, so
// the order of registration matters.
struct JackOutput::Client {
    jack_client_t* handle = nullptr;
    std::vector<jack_port_t*> ports;
};

JackOutput::JackOutput() = default;
JackOutput::~JackOutput() { close(); }

bool JackOutput::open(const JackRequest& request, std::string* why) {
    // Compared with the name asked for, not the one in use: the server may have altered that to
    // keep its clients' names distinct.
    if (client && request.name == asked.name) return true;
    close();
    asked = request;
    jack_status_t status{};
    // JackNoStartServer makes a missing server a failure here instead of launching one; the status
    // bits then choose the message.
    jack_client_t* handle = jack_client_open(request.name.c_str(), JackNoStartServer, &status);
    if (!handle) {
        *why = (status & JackServerFailed) || (status & JackServerError)
                   ? "No JACK server is running."
                   : "The JACK server would not take a client named " + request.name + ".";
        return false;
    }
    client = std::make_unique<Client>();
    client->handle = handle;
    name = jack_get_client_name(handle);
    serverrate = int(jack_get_sample_rate(handle));
    serverperiod = int(jack_get_buffer_size(handle));
    // The process callback goes through scratch, which holds playframes frames per port, so a
    // longer period would not fit.
    if (serverperiod > playframes || serverperiod <= 0) {
        *why = "The JACK server's period of " + std::to_string(serverperiod) +
               " frames is longer than the player's block of 4096.";
        close();
        return false;
    }
    // JACK takes these callbacks only while the client is inactive, so they are set here, before
    // start activates it.
    jack_set_process_callback(handle, process, this);
    jack_set_xrun_callback(handle, xrun, this);
    jack_on_shutdown(handle, shutdown, this);
    return true;
}

bool JackOutput::start(const std::vector<std::string>& names,
                       const std::vector<std::string>& wanted, PlayerState* s, std::string* why) {
    if (!client) {
        *why = "No JACK server is running.";
        return false;
    }
    if (names.size() > std::size_t(maxjackports)) {
        *why = "JACK takes at most 64 ports here; this playback has " +
               std::to_string(names.size()) + ".";
        return false;
    }
    jack_client_t* h = client->handle;
    // The client survives stop, and with it the ports of the previous playback, whose names and
    // number may differ from these.
    for (jack_port_t* p : client->ports) jack_port_unregister(h, p);
    client->ports.clear();
    for (const std::string& n : names) {
        jack_port_t* p =
            jack_port_register(h, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!p) {
            *why = "The JACK server would not make a port named " + n + ".";
            return false;
        }
        client->ports.push_back(p);
    }
    state = s;
    // Sized here for the longest block, so that the process callback never has to allocate.
    scratch.assign(std::size_t(playframes) * names.size(), 0.0f);
    finished.store(false);
    gone.store(false);
    overruns.store(0);
    outlatency.store(0);
    live.store(false);
    // Process may run as soon as the client is activated, so everything it reads is set first;
    // this release pairs with its acquire load of armed.
    armed.store(true, std::memory_order_release);
    if (jack_activate(h) != 0) {
        armed.store(false);
        *why = "The JACK server would not start the client.";
        return false;
    }
    // Connections: none; the ports of a pattern in order; the preset's; the system's playback.
    missing.clear();
    if (!asked.noconnect) {
        std::vector<std::string> to = wanted;
        const bool own = std::any_of(wanted.begin(), wanted.end(),
                                     [](const std::string& w) { return !w.empty(); });
        // A pattern in the request overrides wanted. Without one, a single non-empty entry is
        // enough for wanted to be used as it is: {"", "system:playback_3"} connects the second
        // port alone. In that case wanted must have an entry for each name, since to is indexed by
        // port below.
        if (!asked.connect.empty() || !own) {
            to.assign(names.size(), std::string());
            const char* pattern =
                asked.connect.empty() ? "^system:playback_" : asked.connect.c_str();
            if (const char** found =
                    jack_get_ports(h, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
                // The list ends with a null. With 6 names and 2 ports found, the last 4 entries
                // stay empty: those ports are left unconnected and are not reported as missing.
                for (std::size_t k = 0; k < names.size() && found[k]; ++k) to[k] = found[k];
                jack_free(found);
            }
        }
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (to[k].empty()) continue;
            // JACK connects only the ports of an active client, hence after jack_activate.
            const int r = jack_connect(h, jack_port_name(client->ports[k]), to[k].c_str());
            // EEXIST means the connection is already there, which counts as success. Another
            // failure is only noted, and the playback starts all the same.
            if (r != 0 && r != EEXIST) missing += (missing.empty() ? "" : ", ") + to[k];
        }
    }
    jack_latency_range_t range{};
    if (!client->ports.empty())
        jack_port_get_latency_range(client->ports[0], JackPlaybackLatency, &range);
    // Read after connecting, because a port's playback latency depends on what it leads to. The
    // first port stands for them all.
    outlatency.store(int(range.max), std::memory_order_relaxed);
    live.store(true, std::memory_order_release);
    return true;
}

void JackOutput::stop() {
    // Once jack_deactivate returns no process callback is running, so state can be cleared after
    // it but not before. It also undoes the ports' connections, which start makes anew.
    if (client) jack_deactivate(client->handle);
    armed.store(false, std::memory_order_release);
    state = nullptr;
}

void JackOutput::close() {
    if (!client) return;
    jack_client_close(client->handle);
    client.reset();
}

int JackOutput::process(unsigned frames, void* self) {
    auto* j = static_cast<JackOutput*>(self);
    if (!j->armed.load(std::memory_order_acquire)) return 0;
    const std::size_t n = j->client->ports.size();
    // Large enough because start refuses more than maxjackports names.
    float* out[maxjackports];
    // The buffers are asked for in each cycle, as JACK does not promise the same addresses from
    // one to the next.
    for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<float*>(jack_port_get_buffer(j->client->ports[k], frames));
    PlayerState* s = j->state;
    // The period is checked again because a JACK server can change it while clients run.
    if (!s || frames > unsigned(playframes) || j->finished.load(std::memory_order_relaxed) ||
        !j->live.load(std::memory_order_acquire)) {
        // JACK does not clear output buffers, so silence has to be written.
        for (std::size_t k = 0; k < n; ++k) std::fill(out[k], out[k] + frames, 0.0f);
        return 0;
    }
    // When a period is heard, from the server's frame time: the ports' playback latency after
    // the cycle began (some frames ago by now).
    const double since = double(jack_frames_since_cycle_start(j->client->handle));
    PaStreamCallbackTimeInfo when{};
    when.currentTime = 1.0;
    // The clock is pinned at 1.0 and only the distance from it tells anything. With a latency of
    // 1024 frames, 48 frames gone since the cycle began and a rate of 48000, the block is heard
    // 976 / 48000 = 0.0203 s from now.
    when.outputBufferDacTime =
        1.0 + (double(j->outlatency.load(std::memory_order_relaxed)) - since) / j->serverrate;
    float* interleaved = j->scratch.data();
    const int result = playcallback(nullptr, interleaved, frames, &when, 0, s);
    // Interleaved to one buffer per port: with 2 ports, frame 3 of port 1 comes from index 3 * 2 +
    // 1 = 7.
    for (std::size_t k = 0; k < n; ++k)
        for (unsigned f = 0; f < frames; ++f) out[k][f] = interleaved[f * n + k];
    // Tested after the copy, so the block that came with paComplete still reaches the ports.
    if (result == paComplete) {
        // The end of the data: silence from here on, as a finished stream gives.
        j->finished.store(true, std::memory_order_relaxed);
        playfinished(s);
    }
    return 0;
}

int JackOutput::xrun(void* self) {
    auto* j = static_cast<JackOutput*>(self);
    // Counted even when no playback is armed; the playback's own underflows grow only while one
    // is.
    j->overruns.fetch_add(1, std::memory_order_relaxed);
    if (!j->armed.load(std::memory_order_acquire)) return 0;
    if (PlayerState* s = j->state) s->underflows.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackOutput::shutdown(void* self) {
    // The server went away: the playback ends there, as at the end of the data.
    auto* j = static_cast<JackOutput*>(self);
    j->gone.store(true, std::memory_order_release);
    lostserver.store(true, std::memory_order_release);
    if (!j->armed.load(std::memory_order_acquire)) return;
    // If process has already marked the end of the data, the exchange returns true and the end is
    // not reported again.
    if (PlayerState* s = j->state; s && !j->finished.exchange(true)) playfinished(s);
}

// The first layout that applies gives the names, in the order tested here. Whatever it yields is
// then padded with numbers or cut, so the result has exactly channels names.
std::vector<std::string> jackportnames(bool headphones, bool square,
                                       const std::vector<std::string>& speakers, int channels,
                                       int acnorder, bool fuma, std::uint32_t chanmask) {
    static const char* const masknames[] = {"FL",  "FR",  "FC",  "LFE", "BL",  "BR",
                                            "FLC", "FRC", "BC",  "SL",  "SR",  "TC",
                                            "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    static const char* const fumanames = "WXYZRSTUVKLMNOPQ";
    std::vector<std::string> names;
    if (headphones) {
        names = {"L", "R"};
    } else if (square) {
        names = {"FL", "FR", "BL", "BR"};
    } else if (!speakers.empty()) {
        names = speakers;
    } else if (acnorder > 0 && fuma) {
        for (int c = 0; c < channels && c < 16; ++c) names.push_back(std::string(1, fumanames[c]));
    } else if (acnorder > 0) {
        for (int c = 0; c < channels; ++c) names.push_back("ACN" + std::to_string(c));
    } else {
        // Takes the set bits from the lowest up: mask 0x33 with 4 channels gives FL, FR, BL, BR.
        // Mask 0x3 with 4 channels gives FL and FR, and the padding adds "3" and "4".
        for (int bit = 0; bit < 18 && int(names.size()) < channels; ++bit)
            if (chanmask & (1u << bit)) names.push_back(masknames[bit]);
    }
    while (int(names.size()) < channels) names.push_back(std::to_string(names.size() + 1));
    names.resize(std::size_t(channels));
    // Each its own, and no colon (which JACK puts between a client and its port).
    std::set<std::string> seen;
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::replace(names[k].begin(), names[k].end(), ':', '-');
        if (names[k].empty()) names[k] = std::to_string(k + 1);
        // Checked after the colons are replaced, since that can make two names equal: "a:1" and
        // "a-1" become "a-1" and "a-1-2".
        if (!seen.insert(names[k]).second) {
            names[k] += "-" + std::to_string(k + 1);
            seen.insert(names[k]);
        }
    }
    return names;
}

} // namespace player
