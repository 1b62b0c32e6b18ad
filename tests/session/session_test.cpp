// The session room without a window: the plan of a delivery, the command line's refusals, the
// runner's progress and cancel, the events of a session, and the choices remembered.
#include "session/choices.h"
#include "session/jobs.h"
#include "session/plan.h"
#include "session/session.h"
#include "session/settings.h"

#include "command.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

using fx::Bytes;
using fx::chunk;
using fx::riff;

namespace {

// The words as a shell takes them, each quoted.
fx::Outcome run(const std::vector<std::string>& words) {
    std::string line = KELVATON_BINARY;
    for (const std::string& w : words) line += " '" + w + "'";
    return fx::runcommand(line, true);
}

field::AmbdecPreset hexagon() {
    field::AmbdecPreset p;
    p.acns = {0, 1, 3};
    p.scale = field::CoeffScale::sn3d;
    for (int i = 0; i < 6; ++i) {
        p.speakers.push_back({"s" + std::to_string(i), 2, 60.0 * i, 0, ""});
        p.rows[0].push_back({0.3, 0.2, 0.1});
    }
    p.ordergain[0] = {1, 1};
    return p;
}

} // namespace

// Facts x choices -> the delivery: plain files stay as they are whatever is asked, B-format goes
// to headphones, a decoder's speakers or the square only when asked, a taken convention or ADM
// keeps its map, the rotation only turns B-format, and normalising keys the measurement.
TEST(Plan, FactsAndChoicesGiveTheDelivery) {
    const field::AmbdecPreset preset = hexagon();
    field::AdmHoa adm;
    adm.order = 1;
    adm.normalization = "N3D";
    adm.acn = {0, 1, 2, 3};
    adm.tosn3d = {1, 0.57735f, 0.57735f, 0.57735f};
    struct Case {
        const char* name;
        int channels, format;
        field::Layout layout;
        bool withadm, decode, headphones, withpreset, turn, normalize;
        field::Delivery want;
        bool wantturn;
    } cases[] = {
        {"plain stereo", 2, sndchannone, field::Layout::plain, false, true, true, true, true, false,
         field::Delivery::plain, false},
        {"FuMa, nothing asked", 4, sndchanbformat, field::Layout::fuma, false, false, false, false,
         false, false, field::Delivery::plain, false},
        {"FuMa on the square", 4, sndchanbformat, field::Layout::fuma, false, true, false, false,
         true, false, field::Delivery::square, true},
        {"FuMa on headphones", 4, sndchanbformat, field::Layout::fuma, false, false, true, true,
         false, true, field::Delivery::headphones, false},
        {"ambiX to a preset", 9, sndchannone, field::Layout::ambix, false, true, false, true, true,
         true, field::Delivery::preset, true},
        {"ADM, decoded", 4, sndchannone, field::Layout::ambix, true, true, false, false, false,
         false, field::Delivery::square, false},
        {"ambiX, not decoded", 16, sndchannone, field::Layout::ambix, false, false, false, true,
         true, true, field::Delivery::plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session::Subject s;
        s.channels = c.channels;
        s.rate = 48000;
        s.channelformat = c.format;
        s.layout = c.layout;
        if (c.withadm) s.adm = adm;
        session::Asked a;
        a.decode = c.decode;
        a.headphones = c.headphones;
        a.decoder = c.withpreset ? &preset : nullptr;
        a.turn = c.turn;
        a.rotation = field::scenematrix(90, 0, 0);
        a.normalize = {c.normalize, -23};
        const session::Plan p = session::plan(s, a);
        EXPECT_EQ(p.setup.delivery, c.want);
        EXPECT_EQ(p.setup.turn, c.wantturn);
        EXPECT_EQ(p.setup.layout, c.layout);
        EXPECT_EQ(p.setup.adm.order, c.withadm ? 1 : 0);
        EXPECT_EQ(p.setup.gain, 1.0f); // until a measurement gives one
        EXPECT_EQ(p.normalize.on, c.normalize);
        EXPECT_EQ(p.measurekey.empty(), !c.normalize);
    }
    // The gain: to the target, held by the true peak, silence left alone.
    struct Gain {
        double integrated, truepeak, target, gain;
        bool limited;
    } gains[] = {{-30, -10, -23, 7, false},
                 {-30, -5, -23, 4, true},
                 {-10, -2, -23, -13, false},
                 {-INFINITY, -INFINITY, -23, 0, false}};
    for (const Gain& g : gains) {
        field::LoudnessFigures f;
        f.integrated = g.integrated;
        f.truepeak = g.truepeak;
        const session::Normalization n = session::normalizing(f, g.target);
        EXPECT_TRUE(n.on);
        EXPECT_NEAR(n.gain, g.gain, 1e-12) << g.integrated;
        EXPECT_EQ(n.limited, g.limited) << g.integrated;
    }
    // A different turn or decoder is a different measurement.
    session::Subject s;
    s.channels = 4;
    s.rate = 48000;
    s.channelformat = sndchanbformat;
    s.layout = field::Layout::fuma;
    session::Asked a;
    a.decode = true;
    a.turn = true;
    a.normalize = {true, -23};
    const std::string straight = session::plan(s, a).measurekey;
    a.rotation = field::scenematrix(30, 0, 0);
    EXPECT_NE(session::plan(s, a).measurekey, straight);
}

// One mode a run: a second mode, or a choice the mode cannot honour, is refused with exit 2 and
// nothing written; help is given whatever else is said.
TEST(CommandLine, ConflictingModesAndOptionsAreRefused) {
    fx::TempDir dir;
    Bytes data;
    for (int i = 0; i < 4800 * 4; ++i) data.le16(std::uint16_t(i * 7));
    const std::string in = dir.write(
        "in.amb", riff({chunk("fmt ", fx::fmtbody(1, 4, 48000, 16)), chunk("data", data)}));
    const std::string out = dir.file("o.wav");
    const struct {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{"--loudness", "--render", "ambix", "--out", out, in}, "--loudness and --render"},
        {{"--version", "--loudness", in}, "--version and --loudness"},
        {{"--render", "ambix", "--convention", "--out", out, in}, "--render and --convention"},
        {{"--render", "binaural", "--device", "X", "--out", out, in},
         "--render cannot use --device"},
        {{"--render", "binaural", "--loop", "--out", out, in}, "--render cannot use --loop"},
        {{"--render", "binaural", "--osc", "9000", "--out", out, in}, "--render cannot use --osc"},
        {{"--loudness", "--normalize", "-23", in}, "--loudness cannot use --normalize"},
        {{"--convention", "--headphones", in}, "--convention cannot use --headphones"},
        {{"--list-devices", "--headphones"}, "--list-devices cannot use --headphones"},
        {{"--out", out, in}, "playing cannot use --out"},
        {{"--bw64", in}, "playing cannot use --bw64"},
        {{"--render", "speakers", "--design", "epad", "--out", out, in}, "--design needs --layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const session::Command parsed = session::parsecommand(c.words);
        EXPECT_NE(parsed.refusal.find(c.says), std::string::npos) << parsed.refusal;
        const fx::Outcome ran = run(c.words);
        EXPECT_EQ(ran.status, 2);
        EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_EQ(run({"--render", "ambix", "--help"}).status, 0);
    // The usage says every word the table has.
    for (const session::ChoiceInfo& c : session::choicetable()) {
        if (!*c.word) continue;
        EXPECT_NE(session::usage().find(c.word), std::string::npos) << c.word;
    }
}

// The command line as other programs have it: short forms of help and version, a bad option said
// on standard error with status 2 and no window (with a display or without), and no display a
// one-line message with status 1, for one file or several (the window's queue).
TEST(CommandLine, BehavesLikeOne) {
    fx::TempDir dir;
    Bytes data;
    for (int i = 0; i < 480 * 4; ++i) data.le16(std::uint16_t(i * 7));
    const Bytes file = riff({chunk("fmt ", fx::fmtbody(1, 4, 48000, 16)), chunk("data", data)});
    const std::string in = dir.write("in.amb", file), other = dir.write("other.amb", file);
    dir.write("a b.amb", file);
    const std::string nodisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ",
                      display = "env QT_QPA_PLATFORM=offscreen ";
    const struct {
        std::string env;
        std::vector<std::string> words;
        int status;
        const char* says;
    } cases[] = {
        {nodisplay, {"-h"}, 0, "Usage: kelvaton"},
        {nodisplay, {"-V"}, 0, "Kelvaton "},
        {nodisplay, {"-v", in}, 2, "Unknown option -v"},
        {display, {"-v", in}, 2, "Unknown option -v"},
        {display, {"--bogus", in}, 2, "Unknown option --bogus"},
        {nodisplay, {in, other}, 1, "no display"}, // several files: the window's queue
        {display, {"--volume", "-70", in}, 2, "--volume needs a level in dB, -60 to 0"},
        {nodisplay, {in}, 1, "no display"},
        {nodisplay, {dir.file("a"), "b.amb"}, 1, "no display"},
        {nodisplay, {"--", "-v"}, 1, "no display"},
    };
    for (const auto& c : cases) {
        std::string line = "timeout 20 " + c.env + KELVATON_BINARY;
        for (const std::string& w : c.words) line += " '" + w + "'";
        SCOPED_TRACE(line);
        const fx::Outcome ran = fx::runcommand(line, true);
        EXPECT_EQ(ran.status, c.status) << ran.out;
        EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
        if (c.status == 1) {
            EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1);
        }
    }
}

// The runner: progress with the time left, an end heard only on the owner's thread, a cancel
// that waits for the worker, and one job at a time.
TEST(Jobs, ProgressEndAndCancel) {
    session::Runner r;
    std::atomic<bool> release{false};
    session::JobEnd heard;
    int ends = 0;
    ASSERT_TRUE(r.start(
        "counting",
        [&](const session::Progress& progress, std::string*) {
            for (int i = 1; i <= 100; ++i) {
                while (i == 50 && !release.load()) std::this_thread::yield();
                if (!progress(i / 100.0)) return false;
            }
            return true;
        },
        [&](const session::JobEnd& e) {
            heard = e;
            ++ends;
        }));
    EXPECT_FALSE(
        r.start("second", [](const session::Progress&, std::string*) { return true; }, {}));
    while (r.progress().done < 0.49) r.wait(10);
    EXPECT_EQ(r.progress().label, "counting");
    EXPECT_FALSE(r.collect()); // still running
    EXPECT_EQ(ends, 0);
    release = true;
    while (!r.collect()) r.wait(100);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(heard.ok);
    EXPECT_FALSE(r.running());

    // Cancelled: the worker stops at its next progress, no end is heard.
    std::atomic<int> steps{0};
    ASSERT_TRUE(r.start(
        "forever",
        [&](const session::Progress& progress, std::string* why) {
            while (progress(0.5)) ++steps;
            *why = "cancelled";
            return false;
        },
        [&](const session::JobEnd&) { ++ends; }));
    while (steps.load() < 10) std::this_thread::yield();
    r.cancel();
    EXPECT_FALSE(r.running());
    EXPECT_FALSE(r.collect());
    EXPECT_EQ(ends, 1);
}

// A session without a window: opening says so; a normalised Play waits for its scan, whose
// progress comes before its end; Stop cancels it and says the Play ended; nothing played.
TEST(Session, EventsOfOpenAndANormalisedPlaysScan) {
    fx::TempDir dir;
    Bytes data;
    for (int i = 0; i < 48000 * 60; ++i)
        data.le16(std::uint16_t(std::lround(3000 * std::sin(i * 0.05)))).le16(0);
    const std::string in = dir.write(
        "tone.wav", riff({chunk("fmt ", fx::fmtbody(1, 2, 48000, 16)), chunk("data", data)}));
    session::Session s;
    std::vector<session::EventKind> seen;
    s.subscribe([&](const session::Event& e) { seen.push_back(e.kind); });
    ASSERT_EQ(s.open(in), player::OpenFailure::none);
    ASSERT_EQ(seen, std::vector<session::EventKind>{session::EventKind::opened});
    s.choices().normalize = {true, -23};
    player::PlayFailure failure;
    ASSERT_EQ(s.play(false, &failure), session::PlayStart::measuring);
    EXPECT_TRUE(s.waiting());
    while (s.progress().done <= 0) {
        s.runner().wait(50);
        s.collectjobs();
    }
    EXPECT_EQ(seen.back(), session::EventKind::jobprogress);
    s.stop();
    EXPECT_FALSE(s.waiting());
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(s.player().playing());
    const std::vector<session::EventKind> tail(seen.end() - 2, seen.end());
    EXPECT_EQ(tail, (std::vector<session::EventKind>{session::EventKind::jobended,
                                                     session::EventKind::playingchanged}));
    // A measurement as a job: its end is heard once collected.
    bool measured = false;
    const field::ChainSetup setup = s.plan(false).setup;
    ASSERT_TRUE(s.run(
        "Measuring the file",
        [&](const session::Progress& p, std::string* why) {
            field::LoudnessFigures f;
            return field::measurefile(in, setup, &f, why, p);
        },
        [&](const session::JobEnd& e) { measured = e.ok; }));
    while (s.busy()) {
        s.runner().wait(50);
        s.collectjobs();
    }
    EXPECT_TRUE(measured);
    EXPECT_EQ(seen.back(), session::EventKind::jobended);
}

// What the window remembered comes back at the next start, in the forms it was written (flags as
// 1 and 0, or true and false), unless the command line gives the choice; a value the command line
// would refuse (edited by hand, or from another version) leaves the default.
TEST(Settings, RememberedChoicesComeBackUnlessGiven) {
    fx::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    QCoreApplication::setOrganizationName("Kelvaton");
    QCoreApplication::setApplicationName("kelvaton");
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> kept; // choice, value
        std::vector<std::string> words;
        std::function<void(const session::Choices&)> check;
    } cases[] = {
        {"every kind, none given",
         {{"headphones", "1"},
          {"ambix", "true"},
          {"volume", "-12.5"},
          {"mute", "0"},
          {"device", "pulse"},
          {"oscport", "9000"},
          {"ambdec", "/rig/hex.ambdec"},
          {"hrtf", "/sets/a.sofa"},
          {"resume", "1"}},
         {},
         [](const session::Choices& c) {
             EXPECT_TRUE(c.headphones);
             EXPECT_TRUE(c.ambix);
             EXPECT_EQ(c.volume, -12.5);
             EXPECT_FALSE(c.mute);
             EXPECT_EQ(c.device, "pulse");
             EXPECT_EQ(c.oscport, 9000);
             EXPECT_EQ(c.ambdec, "/rig/hex.ambdec");
             EXPECT_EQ(c.hrtf, "/sets/a.sofa");
             EXPECT_TRUE(c.resume);
         }},
        {"given on the command line",
         {{"volume", "-12"}, {"device", "pulse"}, {"ambdec", "/rig/hex.ambdec"}},
         {"--volume", "-3", "--device", "hw:1", "--layout", "0+5+0"},
         [](const session::Choices& c) {
             EXPECT_EQ(c.volume, -3);
             EXPECT_EQ(c.device, "hw:1");
             EXPECT_EQ(c.ambdec, "");
             EXPECT_EQ(c.layout, "0+5+0");
         }},
        {"values that do not do",
         {{"volume", "-99"}, {"oscport", "0"}, {"headphones", "maybe"}, {"mute", "2"}},
         {},
         [](const session::Choices& c) {
             EXPECT_EQ(c.volume, 0);
             EXPECT_EQ(c.oscport, 0);
             EXPECT_FALSE(c.headphones);
             EXPECT_FALSE(c.mute);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const session::ChoiceInfo& info : session::choicetable()) session::forget(info.name);
        for (const auto& [choice, value] : k.kept) session::remember(choice, std::string(value));
        session::Command command = session::parsecommand(k.words);
        ASSERT_TRUE(command.problem.empty()) << command.problem;
        session::withremembered(&command.choices, command.given);
        k.check(command.choices);
    }
}

// The queue alone: Next and Previous pass over the files marked as not opening, stop at the ends
// or go round with Loop, and the open file stays the open one when files are moved or removed.
TEST(Queue, StepsPassOverMarkedFilesAndKeepTheOpenOne) {
    using Steps = std::vector<std::optional<std::size_t>>;
    session::Queue q;
    q.replace({"a", "b", "c", "d"});
    EXPECT_EQ((Steps{q.next(false), q.previous(false)}), (Steps{0, 3})); // none open yet
    q.setcurrent(0);
    q.mark(1, "broken");
    EXPECT_EQ((Steps{q.next(false), q.previous(false), q.previous(true)}), (Steps{2, {}, 3}));
    q.setcurrent(3);
    EXPECT_EQ((Steps{q.next(false), q.next(true), q.previous(false)}), (Steps{{}, 0, 2}));
    q.move(3, 0); // the open file to the front: still the open one
    EXPECT_EQ(q.current(), std::size_t(0));
    EXPECT_EQ(q.entries()[0].name, "d");
    q.move(2, 3); // "b" (marked) behind "c"
    EXPECT_EQ(q.entries()[3].name, "b");
    EXPECT_EQ(q.next(true), std::size_t(1)); // "a"
    q.remove(0);                             // the open one
    EXPECT_EQ(q.current(), std::nullopt);
    q.setcurrent(1);
    q.remove(0);
    EXPECT_EQ(q.current(), std::size_t(0));
    EXPECT_EQ(q.entries()[0].name, "c");
    q.mark(0, "gone");
    EXPECT_EQ(q.next(true), std::nullopt); // only marked files left
}

// The session's queue of real files: the one that will not open is marked with why and passed
// over, the rest open in order; with Loop, round the queue.
TEST(Queue, TheSessionOpensThemInOrderAndMarksTheBrokenOne) {
    fx::TempDir dir;
    Bytes data;
    for (int i = 0; i < 4800; ++i) data.le16(0).le16(0);
    auto wave = [&](const char* name) {
        return dir.write(name,
                         riff({chunk("fmt ", fx::fmtbody(1, 2, 48000, 16)), chunk("data", data)}));
    };
    const std::string one = wave("one.wav"), three = wave("three.wav");
    const std::string broken = dir.write("two.wav", Bytes().raw("RIFF\x04\x00\x00\x00WAVE", 12));
    session::Session s;
    int changes = 0;
    s.subscribe(
        [&](const session::Event& e) { changes += e.kind == session::EventKind::queuechanged; });
    s.queuefiles({one, broken, three}, true);
    ASSERT_TRUE(s.opennext());
    EXPECT_EQ(s.filename(), one);
    ASSERT_TRUE(s.opennext());
    EXPECT_EQ(s.filename(), three);
    EXPECT_EQ(s.queue().current(), std::size_t(2));
    EXPECT_NE(s.queue().entries()[1].problem.find("Cannot open Soundfile " + broken),
              std::string::npos)
        << s.queue().entries()[1].problem;
    EXPECT_TRUE(s.queue().entries()[2].problem.empty());
    EXPECT_FALSE(s.opennext()); // the end, without Loop
    EXPECT_EQ(s.filename(), three);
    s.setloop(true);
    ASSERT_TRUE(s.opennext());
    EXPECT_EQ(s.filename(), one);
    ASSERT_TRUE(s.openprevious());
    EXPECT_EQ(s.filename(), three);
    EXPECT_GT(changes, 0);
}
