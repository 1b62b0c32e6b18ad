/*
 * Receives head orientations as OSC datagrams on a UDP socket and passes each one it can read to
 * the shared field orientation. The listen method opens the socket and a wake descriptor, then
 * starts a thread that waits on both. Each datagram goes through parse, which copies and counts
 * it, then readpacket, which unpacks bundles, then readmessage, which checks path and types,
 * applies the inversions and sets the head. The counters and the time of the last orientation are
 * atomics, so other threads can read them while the listener runs.
 */
#include "player/headtracker.h"

#include "player/playstate.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace player {

// The orientation is borrowed, not owned: it must outlive the tracker, because the thread uses it
// until close has joined.
HeadTracker::HeadTracker(FieldOrientation* orientation) : field(orientation) {}

HeadTracker::~HeadTracker() { close(); }

// Closes first, so a second call moves the tracker to the new port, and a failed call leaves it
// not listening.
bool HeadTracker::listen(int port, const std::string& address, std::string* why) {
    close();
    if (port <= 0 || port > 65535) {
        *why = "not a UDP port: " + std::to_string(port);
        return false;
    }
    sockaddr_storage where{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        length = sizeof *v6;
    } else {
        *why = "not a numeric address: " + address;
        return false;
    }
    sock = ::socket(where.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sock < 0 || wake < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&where), length) != 0) {
        *why = std::strerror(errno);
        close();
        return false;
    }
    boundport = port;
    // Started last: run reads both descriptors without a lock, so they must be set before it
    // begins and stay unchanged until it is joined.
    thread = std::thread([this] { run(); });
    return true;
}

void HeadTracker::close() {
    if (thread.joinable()) {
        std::uint64_t one = 1;
        ssize_t r;
        do {
            r = ::write(wake, &one, sizeof one);
        } while (r < 0 && errno == EINTR);
        // Joined before the descriptors are closed, so the thread cannot poll a number the system
        // has since reused. For the same reason as any join, the thread itself must not call
        // close.
        thread.join();
    }
    if (sock >= 0) ::close(sock);
    if (wake >= 0) ::close(wake);
    sock = wake = -1;
    boundport = 0;
}

void HeadTracker::run() {
    char buffer[1024];
    for (;;) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket, so a steady stream of datagrams cannot delay the end.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // Poll can report a datagram that the kernel then discards; a blocking read would wait
        // here, where the wake descriptor cannot end it.
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) continue;
        parse(buffer, std::size_t(n));
    }
}

namespace {
// The float arguments: liblo points into the message, four-byte aligned, so they are copied out
// rather than read through its eight-byte union.
bool floats(lo_arg* const* argv, int count, double* out) {
    for (int i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, argv[i], sizeof f);
        if (!std::isfinite(f)) return false;
        out[i] = f;
    }
    return true;
}
} // namespace

bool HeadTracker::parse(const void* data, std::size_t size) {
    char copy[1024];
    const bool ok = size > 0 && size <= sizeof copy &&
                    (std::memcpy(copy, data, size), readpacket(copy, size, 0));
    if (ok) {
        // Counts datagrams, not messages: a bundle holding three orientations adds one.
        good.fetch_add(1, std::memory_order_relaxed);
        last.store(playclock(), std::memory_order_relaxed);
    } else {
        bad.fetch_add(1, std::memory_order_relaxed);
    }
    return ok;
}

// A packet: one message, or a bundle of them (some trackers send theirs so), whose elements are
// taken in order, so that its last orientation is the one that stays. Bundles nest a few deep
// at most.
bool HeadTracker::readpacket(char* packet, std::size_t size, int depth) {
    static const char bundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    if (size < 8 || std::memcmp(packet, bundle, 8) != 0) return readmessage(packet, size);
    // The outermost bundle has depth 0, so four levels are read and a fifth is refused. The first
    // 16 bytes are the tag and an 8-byte time, which is ignored: elements take effect at once.
    if (depth >= 4 || size < 16) return false;
    // Element sizes (big-endian) first, all of them: a bundle cut short changes nothing.
    auto sizeat = [packet](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(packet + at);
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
               (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    };
    for (std::size_t at = 16; at < size;) {
        if (size - at < 4) return false;
        const std::uint32_t n = sizeat(at);
        // Compared by subtraction so that a huge size cannot wrap. A 48-byte bundle with one
        // element at 16 leaves 48 - 16 - 4 = 28 bytes: a size of 28 ends exactly at 48, while 32
        // is refused.
        if (n == 0 || n % 4 != 0 || n > size - at - 4) return false;
        at += 4 + n;
    }
    bool any = false;
    for (std::size_t at = 16; at < size; at += 4 + sizeat(at))
        any = readpacket(packet + at + 4, sizeat(at), depth + 1) || any;
    return any;
}

// One message, parsed by liblo in place (it may reorder bytes).
bool HeadTracker::readmessage(char* copy, std::size_t size) {
    int result = 0;
    lo_message m = lo_message_deserialise(copy, size, &result);
    if (!m) return false;
    const char* path = lo_get_path(copy, ssize_t(size));
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    bool ok = false;
    bool inv[3];
    field->invert(&inv[0], &inv[1], &inv[2]);
    const std::string p = path ? path : "";
    const std::string t = types ? types : "";
    double v[4];
    // The types are compared before floats runs, which guarantees that the arguments it reads
    // exist and are four bytes each.
    if ((p == "/ypr" || p == "/SceneRotator/ypr") && t == "fff" && floats(argv, 3, v)) {
        field->sethead(headquaternion(v[0] * (inv[0] ? -1 : 1), v[1] * (inv[1] ? -1 : 1),
                                      v[2] * (inv[2] ? -1 : 1)));
        ok = true;
    } else if ((p == "/quaternion" || p == "/SceneRotator/quaternions") && t == "ffff" &&
               floats(argv, 4, v)) {
        Quaternion q{v[0], v[1], v[2], v[3]};
        // Senders need not normalise: 2, 0, 0, 0 becomes 1, 0, 0, 0. A length near zero gives no
        // direction and is rejected. The sign changes below leave the length as it is.
        const double norm = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        if (norm > 1e-6) {
            // An inverted axis turns the other way: its component of the rotation changes sign.
            if (inv[0]) q.z = -q.z;
            if (inv[1]) q.y = -q.y;
            if (inv[2]) q.x = -q.x;
            field->sethead({q.w / norm, q.x / norm, q.y / norm, q.z / norm});
            ok = true;
        }
    }
    lo_message_free(m);
    return ok;
}

} // namespace player
