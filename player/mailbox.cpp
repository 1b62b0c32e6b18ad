// The audio thread's messages to the window: posted without a lock, taken on the window thread.
#include "player/mailbox.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace player {

// Non-blocking, so that collect returns at once when nothing has been signalled.
WindowMail::WindowMail() : efd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WindowMail::~WindowMail() {
    if (efd >= 0) ::close(efd);
}

void WindowMail::signal() {
    // A counter write: it never blocks (the counter cannot come near overflowing) and takes no
    // lock that another thread could hold.
    std::uint64_t one = 1;
    ssize_t r;
    do {
        // Only an interrupted write is tried again; another error ends the loop, so the audio
        // thread cannot be held here.
        r = ::write(efd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

// Replaces the arrays that postpos writes and collect reads, so neither may run meanwhile. The
// values start at zero: levels read before the first report are silence.
void WindowMail::setchannels(int n, int size) {
    levels.reset(n > 0 ? new std::atomic<float>[std::size_t(n)] : nullptr);
    channels = n > 0 ? n : 0;
    for (int c = 0; c < channels; ++c) levels[c].store(0.0f, std::memory_order_relaxed);
    covariance.reset(size > 0 ? new std::atomic<float>[std::size_t(size)] : nullptr);
    covariancesize = size > 0 ? size : 0;
    for (int i = 0; i < covariancesize; ++i) covariance[i].store(0.0f, std::memory_order_relaxed);
    hascovariance.store(false, std::memory_order_relaxed);
}

void WindowMail::postpos(std::int64_t frames, const float* blocklevels, const float* cov,
                         std::uint32_t seek, std::uint32_t file) {
    pos.store(frames, std::memory_order_relaxed);
    posseek.store(seek, std::memory_order_relaxed);
    posfile.store(file, std::memory_order_relaxed);
    // Without a covariance the old values stay in the array, but hascovariance turns false and
    // collect hands out an empty vector instead of them.
    const bool has = cov && covariancesize > 0;
    if (has)
        for (int i = 0; i < covariancesize; ++i)
            covariance[i].store(cov[i], std::memory_order_relaxed);
    hascovariance.store(has, std::memory_order_relaxed);
    for (int c = 0; c < channels; ++c)
        levels[c].store(blocklevels ? blocklevels[c] : 0.0f, std::memory_order_relaxed);
    // Stored last, with release, so that a collect that sees the flag also sees the values stored
    // above. Reports do not queue: a newer one overwrites one not yet collected.
    pospending.store(true, std::memory_order_release);
    signal();
}

void WindowMail::postloudness(double momentary, double shortterm, double integrated) {
    loudness[0].store(momentary, std::memory_order_relaxed);
    loudness[1].store(shortterm, std::memory_order_relaxed);
    loudness[2].store(integrated, std::memory_order_relaxed);
    // No signal is sent: the figures wait for the next collect, whatever brings it about.
    hasloudness.store(true, std::memory_order_release);
}

// Holds one number, so of two ends posted before a collect only the later is reported.
void WindowMail::postdone(std::uint32_t which) {
    doneplayback.store(which, std::memory_order_relaxed);
    donepending.store(true, std::memory_order_release);
    signal();
}

void WindowMail::postfailed(std::uint32_t which) {
    failedplayback.store(which, std::memory_order_relaxed);
    failedpending.store(true, std::memory_order_release);
    signal();
}

PlayMail WindowMail::collect(std::vector<float>* out, std::vector<float>* cov) {
    std::uint64_t count;
    // The counter is drained before the flags are taken. A message posted in between signals again
    // and at worst causes a collect that finds nothing; in the opposite order its signal could be
    // swallowed and the message left waiting.
    while (::read(efd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    PlayMail m;
    // Exchange takes the flag and clears it in one step, so a report is handed out once. The
    // values beside each flag are copied regardless and are news only when it is true.
    m.haspos = pospending.exchange(false, std::memory_order_acquire);
    m.pos = pos.load(std::memory_order_relaxed);
    m.seek = posseek.load(std::memory_order_relaxed);
    m.file = posfile.load(std::memory_order_relaxed);
    m.hasdone = donepending.exchange(false, std::memory_order_acquire);
    m.done = doneplayback.load(std::memory_order_relaxed);
    m.hasfailed = failedpending.exchange(false, std::memory_order_acquire);
    m.failed = failedplayback.load(std::memory_order_relaxed);
    m.hasloudness = hasloudness.exchange(false, std::memory_order_acquire);
    for (int k = 0; k < 3; ++k) m.loudness[k] = loudness[k].load(std::memory_order_relaxed);
    // With no new position, cov and out keep what the caller had in them.
    if (cov && m.haspos) {
        cov->clear();
        if (hascovariance.load(std::memory_order_relaxed))
            for (int i = 0; i < covariancesize; ++i)
                cov->push_back(covariance[i].load(std::memory_order_relaxed));
    }
    if (out && m.haspos) {
        out->resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            (*out)[std::size_t(c)] = levels[c].load(std::memory_order_relaxed);
    }
    return m;
}

} // namespace player
