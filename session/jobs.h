// Whole-file work (a render, a measurement, the convention's levels, the scan a normalised Play
// needs) runs here, one job at a time, on a worker thread: its progress and time left, a cancel
// that waits for the worker to let go of its files, and its end handed back on the thread that
// owns the runner when it collects.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace session {

// The fraction done, heard now and then; false once the job is to stop.
using Progress = std::function<bool(double)>;

// How far a job has come, as the faces show it.
struct JobProgress {
    std::string label;
    double done = 0;         // 0..1
    double secondsleft = -1; // negative: not known yet
};

// How a job ended.
struct JobEnd {
    std::string label;
    bool ok = false, cancelled = false;
    std::string why; // the reason a job that failed gives
};

class Runner {
  public:
    using Work = std::function<bool(const Progress& progress, std::string* why)>;
    using Finished = std::function<void(const JobEnd&)>;
    Runner();
    ~Runner(); // cancels a job under way
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Starts work under this label; finished hears its end when the owner collects. False when a
    // job already runs.
    bool start(const std::string& label, Work work, Finished finished);
    // Asks the job to stop and waits until it has (its end is not heard: the caller knows).
    void cancel();
    bool running() const;
    JobProgress progress() const;
    // A descriptor that becomes readable when there is progress or an end to collect.
    int descriptor() const { return wake; }
    // On the owner's thread: the end of a job that finished, heard now; false while none did.
    bool collect();
    // Waits until there is something to collect or ms pass; for faces without an event loop.
    void wait(int ms) const;

  private:
    void drain() const;
    void join();
    int wake = -1;
    mutable std::mutex lock;
    std::thread worker;
    std::atomic<bool> stop{false};
    bool busy = false, ended = false; // under lock
    JobProgress now;                  // under lock
    JobEnd end;                       // under lock
    Finished onend;
    std::chrono::steady_clock::time_point began;
};

} // namespace session
