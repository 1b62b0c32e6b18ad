#include "player/loudnessfeed.h"

#include "player/mailbox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

namespace player {

bool LoudnessFeed::start(int outputs, int hz, const std::vector<field::LoudnessWeight>& weights,
                         WindowMail* to) {
    stop();
    if (outputs <= 0 || hz <= 0 || !meter.configure(outputs, hz, weights, true)) return false;
    capacity = std::max(hz / 2, 1); // half a second
    ring.reset(new (std::nothrow) float[std::size_t(capacity) * std::size_t(outputs)]);
    if (!ring) return false;
    channels = outputs;
    rate = hz;
    mail = to;
    written.store(0);
    taken.store(0);
    lost.store(0);
    quit.store(false);
    try {
        worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LoudnessFeed::stop() {
    if (!worker.joinable()) return;
    quit.store(true);
    worker.join();
}

void LoudnessFeed::push(const float* frames, int count) {
    const std::int64_t w = written.load(std::memory_order_relaxed);
    if (count <= 0) return;
    if (w + count - taken.load(std::memory_order_acquire) > capacity) {
        lost.fetch_add(std::uint64_t(count), std::memory_order_relaxed);
        return;
    }
    const auto ch = std::size_t(channels);
    const std::int64_t at = w % capacity;
    const std::int64_t first = std::min<std::int64_t>(count, capacity - at);
    std::memcpy(ring.get() + std::size_t(at) * ch, frames, std::size_t(first) * ch * sizeof(float));
    std::memcpy(ring.get(), frames + std::size_t(first) * ch,
                std::size_t(count - first) * ch * sizeof(float));
    written.store(w + count, std::memory_order_release);
}

// Each tenth of a second measured on its own (asking costs what adding it did); momentary and
// short-term are the mean energies of the last 4 and 30 of them, as the meter would sum 400 ms
// and 3 s (silence before the start), without summing 3 s of every output twice a second.
void LoudnessFeed::run() {
    const std::int64_t tenth = std::max(rate / 10, 1);
    std::int64_t since = 0; // frames measured since the last tenth ended
    double energy[30] = {}; // of the last tenths, newest at last % 30
    std::uint64_t last = 0;
    auto mean = [&](int n) {
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += energy[(last + 30 - std::uint64_t(k)) % 30];
        return sum > 0 ? -0.691 + 10 * std::log10(sum / n) : -HUGE_VAL;
    };
    while (!quit.load(std::memory_order_acquire)) {
        std::int64_t r = taken.load(std::memory_order_relaxed);
        const std::int64_t w = written.load(std::memory_order_acquire);
        if (r == w) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        while (r < w) {
            const std::int64_t n = std::min({w - r, capacity - r % capacity, tenth - since});
            meter.add(ring.get() + std::size_t(r % capacity) * std::size_t(channels), int(n));
            r += n;
            since += n;
            taken.store(r, std::memory_order_release);
            if (since < tenth) continue;
            since = 0;
            const double l = meter.window(100);
            energy[++last % 30] = std::isfinite(l) ? std::pow(10, (l + 0.691) / 10) : 0;
            if (mail) mail->postloudness(mean(4), mean(30), meter.integrated());
        }
    }
}

} // namespace player
