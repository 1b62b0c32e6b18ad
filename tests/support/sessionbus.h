// A private session bus for one test process: a dbus-daemon on a socket of its own, named in
// DBUS_SESSION_BUS_ADDRESS before anything in the process connects, ended with the test.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace fx {

class SessionBus {
  public:
    SessionBus() {
        char tmpl[] = "/tmp/kelvaton-bus-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const std::string address = "unix:path=" + dir_ + "/bus";
        std::string a0 = "dbus-daemon", a1 = "--session", a2 = "--nofork",
                    a3 = "--address=" + address;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(dir_ + "/bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    bool ready() const { return pid_ > 0 && std::filesystem::exists(dir_ + "/bus"); }

  private:
    std::string dir_;
    pid_t pid_ = -1;
};

} // namespace fx
