// Where the sound field points: the scene rotation the user sets and the head orientation a
// tracker sends, written by the window and the tracker's thread, read by the audio callback
// without a lock.
#pragma once

#include "field/rotation.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace player {

struct Quaternion {
    double w = 1, x = 0, y = 0, z = 0;
};
Quaternion multiply(const Quaternion& a, const Quaternion& b);
Quaternion conjugate(const Quaternion& q);
// The head's rotation for yaw, pitch and roll in degrees (as field::headmatrix).
Quaternion headquaternion(double yaw, double pitch, double roll);

class FieldOrientation {
  public:
    // The scene rotation, degrees (the window's).
    void setscene(double yaw, double pitch, double roll);
    // The scene rotation as last set, as a matrix.
    field::Matrix3 scenerotation() const {
        return field::scenematrix(scene[0].load(std::memory_order_acquire),
                                  scene[1].load(std::memory_order_acquire),
                                  scene[2].load(std::memory_order_acquire));
    }
    // A head orientation as a tracker sent it, after the inversions asked for; counted.
    void sethead(const Quaternion& q);
    // Per-axis inversion of what trackers send: yaw, pitch, roll.
    void setinvert(bool yaw, bool pitch, bool roll);
    void invert(bool* yaw, bool* pitch, bool* roll) const;
    // The head's orientation now becomes straight ahead.
    void recentre();
    // The head as it counts, recentred: the identity until a tracker has sent one.
    Quaternion head() const;
    bool tracked() const { return messages.load(std::memory_order_acquire) != 0; }
    std::uint32_t count() const { return messages.load(std::memory_order_acquire); }

    // The callback's: what the field is heard through now, and whether it is the identity (no
    // scene rotation and no tracker), in which case nothing need be turned. Never waits: while a
    // write is under way, what it returned last. For one reader, the callback.
    field::Matrix3 heard(bool* identity) const;

  protected:
    // The published values: a sequence count, odd while a writer is at them.
    std::atomic<std::uint32_t> sequence{0};

  private:
    mutable field::Matrix3 last = field::identity3(); // the callback's alone
    mutable bool lastidentity = true;
    std::atomic<double> scene[3] = {0.0, 0.0, 0.0};
    std::atomic<double> pose[4] = {1.0, 0.0, 0.0, 0.0}; // recentred head, w x y z
    void publish(const double* s, const Quaternion& head);

    std::mutex writers; // the window and the tracker's thread, never the callback
    double scenevalues[3] = {0, 0, 0};
    Quaternion raw, reference;
    std::atomic<bool> inverted[3] = {false, false, false};
    std::atomic<std::uint32_t> messages{0};
};

} // namespace player
