#include "session/jobs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace session {

Runner::Runner() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Runner::~Runner() {
    cancel();
    if (wake >= 0) ::close(wake);
}

bool Runner::start(const std::string& label, Work work, Finished finished) {
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (busy) return false;
    }
    join(); // a job that ended and was not collected yet
    const std::lock_guard<std::mutex> hold(lock);
    busy = true;
    ended = false;
    stop.store(false);
    now = JobProgress{label, 0, -1};
    end = JobEnd{label, false, false, {}};
    onend = std::move(finished);
    began = std::chrono::steady_clock::now();
    worker = std::thread([this, work = std::move(work)] {
        std::string why;
        // The owner is woken for progress at most every 50 ms: a block takes a millisecond or
        // so, and a face has no use for more.
        double woken = -1;
        const bool ok = work(
            [this, &woken](double done) {
                const double spent =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    now.done = done;
                    // Once a little is done the rate says the rest.
                    now.secondsleft = done > 0.01 ? spent * (1 - done) / done : -1;
                }
                if (woken < 0 || spent - woken >= 0.05) {
                    woken = spent;
                    const std::uint64_t one = 1;
                    if (wake >= 0 && ::write(wake, &one, sizeof one) < 0) {
                        // full: a wake-up is already waiting
                    }
                }
                return !stop.load(std::memory_order_relaxed);
            },
            &why);
        {
            const std::lock_guard<std::mutex> hold(lock);
            end.ok = ok;
            end.cancelled = !ok && stop.load();
            end.why = why;
            ended = true;
        }
        const std::uint64_t one = 1;
        if (wake >= 0 && ::write(wake, &one, sizeof one) < 0) {
            // full: a wake-up is already waiting
        }
    });
    return true;
}

void Runner::join() {
    if (worker.joinable()) worker.join();
}

void Runner::cancel() {
    stop.store(true);
    join();
    const std::lock_guard<std::mutex> hold(lock);
    busy = false;
    ended = false;
    onend = nullptr;
}

bool Runner::running() const {
    const std::lock_guard<std::mutex> hold(lock);
    return busy;
}

JobProgress Runner::progress() const {
    const std::lock_guard<std::mutex> hold(lock);
    return now;
}

void Runner::drain() const {
    std::uint64_t count = 0;
    if (wake >= 0 && ::read(wake, &count, sizeof count) < 0) {
        // nothing was waiting
    }
}

bool Runner::collect() {
    drain();
    JobEnd e;
    Finished f;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (!busy || !ended) return false;
        e = end;
        f = std::move(onend);
        onend = nullptr;
    }
    join();
    {
        const std::lock_guard<std::mutex> hold(lock);
        busy = false;
        ended = false;
    }
    if (f) f(e);
    return true;
}

void Runner::wait(int ms) const {
    pollfd p{wake, POLLIN, 0};
    ::poll(&p, 1, ms);
}

} // namespace session
