// A private JACK server for tests (Debian's jackd2 on its dummy driver, paced in real time, named
// for this process so that tests never meet another's), what jack_lsp -c says of it, and a
// recording client of our own that takes every frame its ports are given.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fx {

class JackServer {
  public:
    JackServer(int rate, int period, int playback)
        : name_("kelvaton-test-" + std::to_string(::getpid())) {
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        const std::vector<std::string> args = {"jackd",
                                               "-n",
                                               name_,
                                               "-d",
                                               "dummy",
                                               "-r",
                                               std::to_string(rate),
                                               "-p",
                                               std::to_string(period),
                                               "-C",
                                               "16",
                                               "-P",
                                               std::to_string(playback)};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "jackd", &quiet, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&quiet);
        for (int i = 0; i < 100 && pid_ > 0 && !ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~JackServer() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool ready() const {
        jack_status_t status{};
        jack_client_t* c = jack_client_open("probe", JackNoStartServer, &status);
        if (!c) return false;
        jack_client_close(c);
        return true;
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    pid_t pid_ = -1;
};

// jack_lsp -c: each port of the client named, with the ports it is connected to, in order.
inline std::vector<std::pair<std::string, std::vector<std::string>>>
jackconnections(const std::string& client) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    FILE* p = ::popen("jack_lsp -c 2>/dev/null", "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l.empty()) continue;
        if (l[0] == ' ') {
            if (!out.empty() && out.back().first.rfind(client + ":", 0) == 0)
                out.back().second.push_back(l.substr(l.find_first_not_of(' ')));
        } else {
            out.push_back({l, {}});
        }
    }
    ::pclose(p);
    std::vector<std::pair<std::string, std::vector<std::string>>> ours;
    for (auto& e : out)
        if (e.first.rfind(client + ":", 0) == 0) ours.push_back(std::move(e));
    return ours;
}

// A client of channels input ports that keeps every frame they get (to a limit), connected to a
// client's output ports in order.
class JackRecorder {
  public:
    JackRecorder(int channels, std::size_t frames)
        : channels_(channels), take_(frames * std::size_t(channels)) {
        jack_status_t status{};
        client_ = jack_client_open("recorder", JackNoStartServer, &status);
        if (!client_) return;
        for (int c = 0; c < channels; ++c)
            ports_.push_back(jack_port_register(client_, ("in_" + std::to_string(c + 1)).c_str(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        jack_set_process_callback(client_, process, this);
        jack_activate(client_);
    }
    ~JackRecorder() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    // Connects from's ports (its outputs, in order) to ours.
    int connectfrom(const std::string& from) {
        int made = 0;
        const std::string pattern = "^" + from + ":";
        if (const char** found = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsOutput)) {
            for (int k = 0; found[k] && k < channels_; ++k)
                made +=
                    jack_connect(client_, found[k], jack_port_name(ports_[std::size_t(k)])) == 0;
            jack_free(found);
        }
        return made;
    }
    std::vector<float> take() const {
        const std::size_t n = filled_.load(std::memory_order_acquire);
        return std::vector<float>(take_.begin(), take_.begin() + std::ptrdiff_t(n));
    }

  private:
    static int process(jack_nframes_t frames, void* self) {
        auto* r = static_cast<JackRecorder*>(self);
        const auto ch = std::size_t(r->channels_);
        std::size_t at = r->filled_.load(std::memory_order_relaxed);
        if (at + frames * ch > r->take_.size()) return 0;
        for (std::size_t c = 0; c < ch; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(r->ports_[c], frames));
            for (jack_nframes_t f = 0; f < frames; ++f) r->take_[at + f * ch + c] = in[f];
        }
        r->filled_.store(at + frames * ch, std::memory_order_release);
        return 0;
    }
    int channels_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<float> take_;
    std::atomic<std::size_t> filled_{0};
};

} // namespace fx
