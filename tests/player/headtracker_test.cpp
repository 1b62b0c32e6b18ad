// A head tracker's OSC messages: the forms trackers send taken, anything else counted and
// dropped, over a real UDP socket on the loopback address.
#include "player/headtracker.h"
#include "player/orientation.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// One OSC message as bytes: the path and its arguments, typed by their letters.
std::vector<char> osc(const char* path, const char* types, std::initializer_list<double> args) {
    lo_message m = lo_message_new();
    auto a = args.begin();
    for (const char* t = types; *t; ++t) {
        const double v = a != args.end() ? *a++ : 0;
        if (*t == 'f') lo_message_add_float(m, float(v));
        if (*t == 'i') lo_message_add_int32(m, int(v));
        if (*t == 'd') lo_message_add_double(m, v);
        if (*t == 's') lo_message_add_string(m, "x");
    }
    std::size_t size = 0;
    void* bytes = lo_message_serialise(m, path, nullptr, &size);
    std::vector<char> out(static_cast<char*>(bytes), static_cast<char*>(bytes) + size);
    std::free(bytes);
    lo_message_free(m);
    return out;
}

bool near(const player::Quaternion& a, const player::Quaternion& b) {
    // q and -q are the same rotation.
    const double d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return std::fabs(d - 1) < 1e-5;
}
} // namespace

TEST(HeadTracker, TakesTheFormsTrackersSendAndCountsTheRest) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const player::Quaternion turned = player::headquaternion(30, -10, 5);
    struct Case {
        const char* path;
        const char* types;
        std::initializer_list<double> args;
        bool taken;
    } cases[] = {
        {"/ypr", "fff", {30, -10, 5}, true},
        {"/SceneRotator/ypr", "fff", {30, -10, 5}, true},
        {"/quaternion", "ffff", {turned.w, turned.x, turned.y, turned.z}, true},
        {"/SceneRotator/quaternions", "ffff", {turned.w, turned.x, turned.y, turned.z}, true},
        {"/ypr", "iii", {30, -10, 5}, false},
        {"/ypr", "ff", {30, -10}, false},
        {"/ypr", "ffff", {30, -10, 5, 1}, false},
        {"/ypr", "fff", {nan, 0, 0}, false},
        {"/ypr", "fff", {0, inf, 0}, false},
        {"/quaternion", "ffff", {0, 0, 0, 0}, false},
        {"/quaternion", "fffs", {1, 0, 0, 0}, false},
        {"/yaw", "f", {30}, false},
    };
    for (const auto& c : cases) {
        player::FieldOrientation field;
        player::HeadTracker tracker(&field);
        const auto bytes = osc(c.path, c.types, c.args);
        EXPECT_EQ(tracker.parse(bytes.data(), bytes.size()), c.taken) << c.path << " " << c.types;
        EXPECT_EQ(tracker.rejected(), c.taken ? 0u : 1u) << c.path << " " << c.types;
        EXPECT_EQ(field.tracked(), c.taken);
        if (c.taken) {
            EXPECT_TRUE(near(field.head(), turned)) << c.path;
        }
    }
    player::FieldOrientation field;
    player::HeadTracker tracker(&field);
    const char garbage[] = "/ypr\0\0\0\0,fff\0\0\0\0\x01";
    EXPECT_FALSE(tracker.parse(garbage, sizeof garbage));
    const std::vector<char> huge(5000, 'x');
    EXPECT_FALSE(tracker.parse(huge.data(), huge.size()));
    EXPECT_FALSE(tracker.parse("", 0));
    EXPECT_EQ(tracker.rejected(), 3u);

    // Inverted yaw: a turn to the left counts as one to the right, whichever form it came in.
    field.setinvert(true, false, false);
    auto ypr = osc("/ypr", "fff", {40, 0, 0});
    ASSERT_TRUE(tracker.parse(ypr.data(), ypr.size()));
    EXPECT_TRUE(near(field.head(), player::headquaternion(-40, 0, 0)));
    const player::Quaternion left = player::headquaternion(40, 0, 0);
    auto q = osc("/quaternion", "ffff", {left.w, left.x, left.y, left.z});
    ASSERT_TRUE(tracker.parse(q.data(), q.size()));
    EXPECT_TRUE(near(field.head(), player::headquaternion(-40, 0, 0)));
    // Recentre: where the head is now becomes straight ahead, and turns count from there.
    field.setinvert(false, false, false);
    field.recentre();
    EXPECT_TRUE(near(field.head(), player::Quaternion{}));
    ypr = osc("/ypr", "fff", {-30, 0, 0});
    ASSERT_TRUE(tracker.parse(ypr.data(), ypr.size()));
    EXPECT_TRUE(near(field.head(), player::headquaternion(10, 0, 0)));
}

TEST(HeadTracker, ListensOnTheLoopbackAddressOverUdp) {
    player::FieldOrientation field;
    player::HeadTracker tracker(&field);
    std::string why;
    // A port free now: the system picks one for a socket of ours, which then lets it go.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    const int port = ntohs(a.sin_port);
    ASSERT_TRUE(tracker.listen(port, "127.0.0.1", &why)) << why;
    EXPECT_TRUE(tracker.listening());
    EXPECT_LT(tracker.lastmessage(), 0);

    int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto good = osc("/ypr", "fff", {90, 0, 0});
    const auto bad = osc("/ypr", "fff", {0, std::numeric_limits<double>::quiet_NaN(), 0});
    for (int i = 0; i < 10; ++i) {
        ::sendto(out, bad.data(), bad.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::sendto(out, good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::close(out);
    for (int i = 0; i < 200 && tracker.accepted() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tracker.accepted(), 10u);
    EXPECT_EQ(tracker.rejected(), 10u);
    EXPECT_GE(tracker.lastmessage(), 0);
    EXPECT_TRUE(near(field.head(), player::headquaternion(90, 0, 0)));

    player::HeadTracker second(&field); // the port is taken: said, not thrown
    EXPECT_FALSE(second.listen(port, "127.0.0.1", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(second.listen(port, "localhost", &why)); // numeric addresses only
    EXPECT_EQ(why, "not a numeric address: localhost");
    EXPECT_FALSE(second.listen(70000, "127.0.0.1", &why));
    tracker.close();
    EXPECT_FALSE(tracker.listening());
}

// Some trackers send their messages in bundles: the orientations inside are taken in order, so
// the bundle's last one stays; a bundle with nothing usable, or cut short, counts as refused.
TEST(HeadTracker, TakesTheMessagesOfABundle) {
    player::FieldOrientation field;
    player::HeadTracker tracker(&field);
    auto bundled = [](std::initializer_list<std::pair<const char*, std::vector<float>>> parts) {
        lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
        for (const auto& [path, values] : parts) {
            lo_message m = lo_message_new();
            for (float v : values) lo_message_add_float(m, v);
            lo_bundle_add_message(b, path, m);
        }
        std::size_t size = 0;
        void* bytes = lo_bundle_serialise(b, nullptr, &size);
        std::vector<char> out(static_cast<char*>(bytes), static_cast<char*>(bytes) + size);
        std::free(bytes);
        lo_bundle_free_recursive(b);
        return out;
    };
    const auto two = bundled({{"/ypr", {20, 0, 0}}, {"/ypr", {-35, 5, 0}}});
    ASSERT_TRUE(tracker.parse(two.data(), two.size()));
    EXPECT_TRUE(near(field.head(), player::headquaternion(-35, 5, 0)));
    const auto other = bundled({{"/volume", {1}}});
    EXPECT_FALSE(tracker.parse(other.data(), other.size()));
    const auto three = bundled({{"/ypr", {50, 0, 0}}, {"/ypr", {60, 0, 0}}});
    EXPECT_FALSE(tracker.parse(three.data(), three.size() - 4));        // an element cut short
    EXPECT_TRUE(near(field.head(), player::headquaternion(-35, 5, 0))); // nothing of it taken
    EXPECT_EQ(tracker.accepted(), 1u);
    EXPECT_EQ(tracker.rejected(), 2u);
}

namespace {
// A writer that stops between its two counts, as a tracker's thread preempted there does.
class Stalled : public player::FieldOrientation {
  public:
    void stall() { sequence.fetch_add(1); }
    void resume() { sequence.fetch_add(1); }
};
} // namespace

// The callback never waits for a writer: while one is between its counts it hears what it heard
// last, and the next turn once the write is complete.
TEST(HeadTracker, TheCallbackNeverWaitsForAWriter) {
    auto o = std::make_shared<Stalled>();
    o->sethead(player::headquaternion(90, 0, 0));
    bool straight = true;
    const field::Matrix3 turned = o->heard(&straight);
    EXPECT_FALSE(straight);
    o->stall();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto got = std::make_shared<field::Matrix3>();
    // Detached: a callback that waited would spin on past the test's end.
    std::thread([o, answered, got] {
        bool s = true;
        *got = o->heard(&s);
        answered->store(true);
    }).detach();
    for (int i = 0; i < 5000 && !answered->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(answered->load());
    EXPECT_EQ(*got, turned);
    o->resume();
    o->sethead(player::headquaternion(0, 0, 0));
    EXPECT_NE(o->heard(&straight), turned); // the write complete, heard at once
}
