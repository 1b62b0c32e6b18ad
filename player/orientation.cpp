#include "player/orientation.h"

#include <cmath>

namespace player {

Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quaternion conjugate(const Quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quaternion headquaternion(double yaw, double pitch, double roll) {
    const double h = M_PI / 360.0; // half of a degree, in radians
    const Quaternion z{std::cos(yaw * h), 0, 0, std::sin(yaw * h)};
    const Quaternion y{std::cos(-pitch * h), 0, std::sin(-pitch * h), 0};
    const Quaternion x{std::cos(roll * h), std::sin(roll * h), 0, 0};
    return multiply(z, multiply(y, x));
}

// A sequence lock of atomics: each value is stored with release and loaded with acquire, so a
// reader that saw any value of a writer also sees the count that writer made odd before it.
void FieldOrientation::publish(const double* s, const Quaternion& head) {
    sequence.fetch_add(1, std::memory_order_acq_rel); // odd: being written
    for (int i = 0; i < 3; ++i) scene[i].store(s[i], std::memory_order_release);
    pose[0].store(head.w, std::memory_order_release);
    pose[1].store(head.x, std::memory_order_release);
    pose[2].store(head.y, std::memory_order_release);
    pose[3].store(head.z, std::memory_order_release);
    sequence.fetch_add(1, std::memory_order_release);
}

void FieldOrientation::setscene(double yaw, double pitch, double roll) {
    std::lock_guard<std::mutex> hold(writers);
    scenevalues[0] = yaw, scenevalues[1] = pitch, scenevalues[2] = roll;
    publish(scenevalues, multiply(conjugate(reference), raw));
}

void FieldOrientation::sethead(const Quaternion& q) {
    std::lock_guard<std::mutex> hold(writers);
    raw = q;
    messages.fetch_add(1, std::memory_order_release);
    publish(scenevalues, multiply(conjugate(reference), raw));
}

void FieldOrientation::setinvert(bool yaw, bool pitch, bool roll) {
    inverted[0] = yaw, inverted[1] = pitch, inverted[2] = roll;
}

void FieldOrientation::invert(bool* yaw, bool* pitch, bool* roll) const {
    *yaw = inverted[0], *pitch = inverted[1], *roll = inverted[2];
}

void FieldOrientation::recentre() {
    std::lock_guard<std::mutex> hold(writers);
    reference = raw;
    publish(scenevalues, Quaternion{});
}

Quaternion FieldOrientation::head() const {
    for (;;) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        Quaternion q{
            pose[0].load(std::memory_order_acquire), pose[1].load(std::memory_order_acquire),
            pose[2].load(std::memory_order_acquire), pose[3].load(std::memory_order_acquire)};
        if (!(before & 1) && sequence.load(std::memory_order_relaxed) == before) return q;
    }
}

// One try: while a writer is between its two counts (a tracker's thread preempted there, say)
// the callback goes on with what it heard last rather than waiting for it.
field::Matrix3 FieldOrientation::heard(bool* identity) const {
    const std::uint32_t before = sequence.load(std::memory_order_acquire);
    const double y = scene[0].load(std::memory_order_acquire),
                 p = scene[1].load(std::memory_order_acquire),
                 r = scene[2].load(std::memory_order_acquire);
    const double w = pose[0].load(std::memory_order_acquire),
                 x = pose[1].load(std::memory_order_acquire),
                 yy = pose[2].load(std::memory_order_acquire),
                 z = pose[3].load(std::memory_order_acquire);
    if (!(before & 1) && sequence.load(std::memory_order_relaxed) == before) {
        last =
            field::heardmatrix(field::scenematrix(y, p, r), field::quaternionmatrix(w, x, yy, z));
        lastidentity = y == 0 && p == 0 && r == 0 && !tracked();
    }
    *identity = lastidentity;
    return last;
}

} // namespace player
