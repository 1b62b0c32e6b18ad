// The live loudness of what the callback delivers, measured off the audio thread: measuring
// costs time that grows with the outputs and the rate, so the callback only copies each block
// into a ring, without a lock or an allocation, and a thread of the feed's own adds them to the
// meter and posts the figures.
#pragma once

#include "field/loudness.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace player {

class WindowMail;

class LoudnessFeed {
  public:
    LoudnessFeed() = default;
    ~LoudnessFeed() { stop(); }
    LoudnessFeed(const LoudnessFeed&) = delete;
    LoudnessFeed& operator=(const LoudnessFeed&) = delete;

    // Before a playback, on the window thread: a ring of half a second of the outputs, a new
    // meter weighing them so, and its thread, which posts momentary, short-term and integrated
    // ten times a second of sound. False when there is no room for them.
    bool start(int outputs, int rate, const std::vector<field::LoudnessWeight>& weights,
               WindowMail* mail);
    // Once no callback runs: the thread ends (what it had not measured yet is dropped).
    void stop();
    // On the audio thread: count frames of the outputs. A full ring drops them (counted).
    void push(const float* frames, int count);
    std::uint64_t dropped() const { return lost.load(std::memory_order_relaxed); }

  private:
    void run();
    std::unique_ptr<float[]> ring;
    std::int64_t capacity = 0; // frames
    int channels = 0, rate = 0;
    std::atomic<std::int64_t> written{0}, taken{0}; // frames, ever
    std::atomic<bool> quit{false};
    std::atomic<std::uint64_t> lost{0};
    field::LoudnessMeter meter;
    WindowMail* mail = nullptr;
    std::thread worker;
};

} // namespace player
