// File services whose reads fail or take their time, for the reading thread's faults: reads at or
// past an offset fail as a bad disk does, every nth read can be held back, and reads past a budget
// fail (so that a reader making a read per table entry fails at once rather than taking minutes).
#pragma once

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>

namespace fx {

struct ReadFaults : platform::FileServices {
    std::atomic<std::int64_t> failfrom{std::numeric_limits<std::int64_t>::max()};
    std::atomic<int> slowevery{0}; // 0: none held back
    int delayms = 300;
    std::atomic<int> reads{0}, delayed{0};
    std::atomic<int> budget{std::numeric_limits<int>::max()};

    long read(int h, void* b, std::size_t n) override {
        const int count = ++reads;
        if (seek(h, 0, SEEK_CUR) >= failfrom.load() || count > budget.load()) {
            errno = EIO;
            return -1;
        }
        const int every = slowevery.load();
        if (every > 0 && count % every == 0) {
            ++delayed;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayms));
        }
        return platform::FileServices::read(h, b, n);
    }
};

// Installs the services for one scope.
class UseFiles {
  public:
    explicit UseFiles(platform::FileServices* s) { platform::setfiles(s); }
    ~UseFiles() { platform::setfiles(nullptr); }
    UseFiles(const UseFiles&) = delete;
    UseFiles& operator=(const UseFiles&) = delete;
};

} // namespace fx
