// A command run as a user types it: its exit status and what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace fx {

struct Outcome {
    int status;
    std::string out;
};

// Standard output, and standard error too when witherrors.
inline Outcome runcommand(const std::string& command, bool witherrors) {
    Outcome r{-1, {}};
    std::FILE* p = ::popen((command + (witherrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace fx
