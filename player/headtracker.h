// A head tracker over OSC: a UDP socket of our own, bound to the address asked for (the loopback
// address unless the user names another), messages read by liblo, each an absolute head
// orientation handed to the field's orientation. Anything else is counted and dropped.
#pragma once

#include "player/orientation.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace player {

class HeadTracker {
  public:
    explicit HeadTracker(FieldOrientation* orientation);
    ~HeadTracker();
    HeadTracker(const HeadTracker&) = delete;
    HeadTracker& operator=(const HeadTracker&) = delete;

    // Listens on this UDP port of this address (numeric IPv4 or IPv6); false with the reason.
    bool listen(int port, const std::string& address, std::string* why);
    void close();
    bool listening() const { return thread.joinable(); }
    int port() const { return boundport; }

    // One datagram as the listening thread handles it (what tests feed directly): true when it
    // was a head orientation.
    bool parse(const void* data, std::size_t size);

    std::uint32_t accepted() const { return good.load(std::memory_order_relaxed); }
    std::uint32_t rejected() const { return bad.load(std::memory_order_relaxed); }
    // Seconds on the steady clock of the last orientation taken; negative: none yet.
    double lastmessage() const { return last.load(std::memory_order_relaxed); }

  private:
    void run();
    bool readpacket(char* packet, std::size_t size, int depth);
    bool readmessage(char* message, std::size_t size);
    FieldOrientation* field;
    int sock = -1;
    int wake = -1; // an eventfd that ends the thread
    int boundport = 0;
    std::thread thread;
    std::atomic<std::uint32_t> good{0}, bad{0};
    std::atomic<double> last{-1.0};
};

} // namespace player
