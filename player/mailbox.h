// Messages from the audio thread to the window: the newest position report, the end of a
// playback and a failed read, handed over without a lock or an allocation. The window learns of
// them through a descriptor that becomes readable (an eventfd) and collects them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace player {

// What the audio thread left for the window since it last looked.
struct PlayMail {
    bool haspos = false;
    std::int64_t pos = 0;   // the file frame being heard
    std::uint32_t seek = 0; // the seeks made when it was said
    std::uint32_t file = 0; // which file of the queue that frame is in
    bool hasdone = false;
    std::uint32_t done = 0; // the playback that ended
    bool hasfailed = false;
    std::uint32_t failed = 0; // the playback whose reading failed, once the ring ran dry
    bool hasloudness = false;
    double loudness[3] = {}; // momentary, short-term, integrated: LUFS
};

class WindowMail {
  public:
    WindowMail();
    ~WindowMail();
    WindowMail(const WindowMail&) = delete;
    WindowMail& operator=(const WindowMail&) = delete;

    // Room for the levels of this many channels and a covariance of this many values; only while
    // no callback runs.
    void setchannels(int channels, int covariancesize = 0);
    // The position report, with the level of each channel of the block heard (levels holds the
    // channels given to setchannels; none: silence). On the audio thread.
    // seek: how many seeks had been made when the place was found.
    void postpos(std::int64_t frames, const float* levels, const float* covariance = nullptr,
                 std::uint32_t seek = 0, std::uint32_t file = 0);
    // The loudness of what is delivered, LUFS (-inf: nothing yet). On the audio thread.
    void postloudness(double momentary, double shortterm, double integrated);
    void postdone(std::uint32_t playback);
    void postfailed(std::uint32_t playback);

    int descriptor() const { return efd; }
    // On the window thread: clears the descriptor's signal, then reports what is waiting.
    // levels, when given, receives the levels of the newest position report.
    PlayMail collect(std::vector<float>* levels = nullptr,
                     std::vector<float>* covariance = nullptr);

  private:
    void signal();
    int efd;
    std::atomic<std::int64_t> pos{0};
    std::atomic<std::uint32_t> posseek{0};
    std::atomic<std::uint32_t> posfile{0};
    std::unique_ptr<std::atomic<float>[]> levels;
    // The channel covariance of the block heard (B-format).
    std::unique_ptr<std::atomic<float>[]> covariance;
    int covariancesize = 0;
    std::atomic<bool> hascovariance{false};
    std::atomic<double> loudness[3] = {0.0, 0.0, 0.0};
    std::atomic<bool> hasloudness{false};
    int channels = 0;
    std::atomic<bool> pospending{false};
    std::atomic<std::uint32_t> doneplayback{0};
    std::atomic<bool> donepending{false};
    std::atomic<std::uint32_t> failedplayback{0};
    std::atomic<bool> failedpending{false};
};

} // namespace player
