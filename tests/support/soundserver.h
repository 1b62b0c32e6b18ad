// A private sound server for tests that play: a real-time paced PulseAudio with a float32 null
// sink as the default output, and a recorder of that sink's monitor. Machines without a sound card
// play through it, and what the player delivers is recorded bit for bit.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fx {

class SoundServer {
  public:
    SoundServer(int rate, int channels) : rate_(rate), channels_(channels) {
        char tmpl[] = "/tmp/kelvaton-pulse-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // The channel maps the audio library's ALSA route to the server gives these counts, so
        // that nothing is remixed on the way.
        map_ = channels == 4   ? "front-left,front-right,rear-left,rear-right"
               : channels == 6 ? "front-left,front-right,rear-left,rear-right,front-center,lfe"
               : channels == 8
                   ? "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,"
                     "side-right"
               : channels == 16
                   ? "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,"
                     "side-right,aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7"
                   : "front-left,front-right";
        std::ofstream(dir_ + "/server.pa")
            << "load-module module-null-sink sink_name=capture format=float32le rate=" << rate
            << " channels=" << channels << " channel_map=" << map_ << " norewinds=1\n"
            << "set-default-sink capture\n"
            << "load-module module-native-protocol-unix\n";
        // The server, its clients in this process (the audio library) and the recorder meet here.
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("HOME", dir_.c_str(), 1);
        // Its real-time thread is killed by the kernel after 200 ms without sleeping, which one
        // late period of 16 channels at 192 kHz on a loaded machine can take; a test would then
        // see the device vanish. A runaway thread is still stopped, after five seconds.
        std::filesystem::create_directories(dir_ + "/.config/pulse");
        std::ofstream(dir_ + "/.config/pulse/daemon.conf") << "rlimit-rttime = 5000000\n";
        server_ = spawn({"pulseaudio", "-n", "-F", dir_ + "/server.pa", "--daemonize=no",
                         "--exit-idle-time=-1", "--log-target=file:" + dir_ + "/server.log"});
        for (int i = 0; i < 100 && !ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~SoundServer() {
        stop(recorder_, SIGINT);
        stop(server_, SIGTERM);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool ready() const { return server_ > 0 && std::filesystem::exists(dir_ + "/pulse/native"); }
    // How the server ended and the end of its log, or nothing while it runs.
    std::string died() {
        int status = 0;
        if (server_ <= 0 || ::waitpid(server_, &status, WNOHANG) != server_) return {};
        server_ = -1;
        std::string why =
            WIFSIGNALED(status)
                ? "the sound server was killed by signal " + std::to_string(WTERMSIG(status))
                : "the sound server exited with status " + std::to_string(WEXITSTATUS(status));
        std::ifstream log(dir_ + "/server.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
            why += "\n" + lines[i];
        return why;
    }

    void record() {
        recorder_ = spawn({"parec", "-d", "capture.monitor", "--format=float32le",
                           "--channels=" + std::to_string(channels_), "--channel-map=" + map_,
                           "--rate=" + std::to_string(rate_), "--latency-msec=200", "--raw",
                           dir_ + "/take.raw"});
    }
    std::vector<float> recorded() {
        stop(recorder_, SIGINT);
        recorder_ = -1;
        std::vector<float> out;
        std::ifstream in(dir_ + "/take.raw", std::ios::binary);
        float v;
        while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
        return out;
    }

  private:
    static pid_t spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        return pid;
    }
    static void stop(pid_t pid, int sig) {
        if (pid <= 0) return;
        ::kill(pid, sig);
        int status;
        ::waitpid(pid, &status, 0);
    }

    int rate_, channels_;
    std::string dir_, map_;
    pid_t server_ = -1, recorder_ = -1;
};

} // namespace fx
