// Playing, stopping and going on, recorded from a private sound server and compared with the file
// sample for sample: whole files, Play/Stop cycles, meters, headphones, load, slow and failing
// reads.
#include "app/volumerow.h"
#include "playwindow.h"

#include <poll.h>

using namespace playtest;

TEST_F(Playback, StereoFileArrivesBitForBit) {
    ASSERT_TRUE(serve(44100, 2));
    std::string path = dir.write("noise.wav", noise(2, 30000, 44100));
    TestWindow p;
    p.start(QString::fromStdString(path));
    ASSERT_GE(p.status().sndfd, 4000);
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    spin(300);
    EXPECT_EQ(p.slider(), 0);
    for (int id : {idopen, idplay, idrewind}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_FALSE(p.enabled(iddecode)); // two channels: no decoding
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    spin(1500);
    EXPECT_TRUE(contiguous(server->recorded(), floatsof(path), 2, 44100));
    EXPECT_EQ(sndgetpos(p.status().sndfd), 0); // rewound
    std::lock_guard<std::mutex> hold(tracelock);
    EXPECT_TRUE(traced.contains("\npaStreamDone callback"));
}

// A queue plays on: at the end of one file the next opens and plays (a file that will not open
// passed over), each heard whole and in order, and the last leaves the window idle.
TEST_F(Playback, AQueuePlaysEachFileWholeInOrder) {
    ASSERT_TRUE(serve(44100, 2));
    const std::string first = dir.write("first.wav", noise(2, 30000, 44100));
    const std::string second =
        dir.write("second.wav", fx::riff({fx::chunk("fmt ", fx::fmtbody(1, 2, 44100, 16)),
                                          fx::chunk("data", noisesamples(2 * 20000, 7u))}));
    const std::string broken = dir.write("broken.wav", Bytes().raw("RIFF\x04\0\0\0WAVE", 12));
    TestWindow p;
    p.start();
    p.queuenames({QString::fromStdString(first), QString::fromStdString(broken),
                  QString::fromStdString(second)},
                 true, false);
    ASSERT_EQ(p.core().filename(), first);
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    spin(1500);
    EXPECT_EQ(p.core().filename(), second);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    const auto got = stretches(server->recorded(), 2, 44100);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], trimmed(floatsof(first), 2));
    EXPECT_EQ(got[1], trimmed(floatsof(second), 2));
    EXPECT_FALSE(p.core().queue().entries()[1].problem.empty());
}

// Files of one format follow each other with no gap, every frame once, with every core busy: the
// reading thread reads on into the next, so the queue is heard as one stretch; the window names
// each file from when it is heard, with its length; a file of another rate plays after the device
// opens again, which the queue says beforehand.
TEST_F(Playback, FilesOfOneFormatFollowWithNoGap) {
    ASSERT_TRUE(serve(44100, 2));
    const auto file = [&](const char* name, int frames, std::uint32_t seed, std::uint32_t rate) {
        return dir.write(name, fx::riff({fx::chunk("fmt ", fx::fmtbody(1, 2, rate, 16)),
                                         fx::chunk("data", noisesamples(2 * frames, seed))}));
    };
    // One that ends inside a block, one of whole blocks, one short, and one of another rate.
    const std::string a = file("a.wav", 44100 + 1234, 11u, 44100);
    const std::string b = file("b.wav", 4096 * 5, 12u, 44100);
    const std::string c = file("c.wav", 9000, 13u, 44100);
    const std::string d = file("d.wav", 24000, 14u, 48000);
    Load load;
    TestWindow p;
    p.start();
    p.queuenames({QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(c),
                  QString::fromStdString(d)},
                 true, false);
    server->record();
    spin(1000);
    std::vector<std::string> heard; // the open file while playing, each time it changed
    bool said = false;              // the queue said the device opens again for d
    p.OnPlay();
    ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
    spin(30000, [&] {
        const std::string now = p.core().filename();
        if (p.playing() && (heard.empty() || heard.back() != now)) {
            heard.push_back(now);
            EXPECT_EQ(p.text(idname).toStdString(), now);
        }
        said = said || p.core().queue().entries()[3].reopens.find("another rate") == 0;
        return !p.playing() && p.enabled(idplay) && now == d;
    });
    spin(1500);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    EXPECT_EQ(heard, (std::vector<std::string>{a, b, c, d}));
    EXPECT_TRUE(said);
    const auto got = stretches(server->recorded(), 2, 44100);
    for (const auto& g : got) std::printf("stretch of %zu frames\n", g.size() / 2);
    ASSERT_EQ(got.size(), 2u) << "the device opened again only for the other rate";
    std::vector<float> whole = floatsof(a);
    for (const std::string& f : {b, c}) {
        const auto more = floatsof(f);
        whole.insert(whole.end(), more.begin(), more.end());
    }
    EXPECT_EQ(gapsin(got[0], 2), 0);
    EXPECT_TRUE(got[0] == trimmed(whole, 2)) << got[0].size() << " samples, not " << whole.size();
    EXPECT_EQ(p.status().ringempty, 0u);
}

// The session without a window: open, play, a seek (with where it went) and the end are heard in
// that order, the place heard after the seek where it was sent.
TEST_F(Playback, TheSessionsEventsOfOpenPlaySeekAndEnd) {
    ASSERT_TRUE(serve(48000, 2));
    const std::string path = dir.write("two.wav", noise(2, 48000 * 2, 48000));
    ASSERT_TRUE(session::audioinit().ok);
    {
        session::Session s;
        std::vector<session::EventKind> seen;
        std::int64_t after = -1; // the first place heard after the seek
        std::int64_t went = -1;  // where the seek's event said it went
        bool sought = false;
        s.subscribe([&](const session::Event& e) {
            if (seen.empty() || seen.back() != e.kind) seen.push_back(e.kind);
            if (e.kind == session::EventKind::position && sought && after < 0) after = e.mail.pos;
            if (e.kind == session::EventKind::seeked) went = e.frame;
        });
        auto pump = [&](int ms, auto done) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms && !done()) {
                pollfd p{s.maildescriptor(), POLLIN, 0};
                ::poll(&p, 1, 20);
                s.collectmail();
            }
            return done();
        };
        ASSERT_EQ(s.open(path), session::OpenFailure::none);
        session::PlayFailure failure;
        ASSERT_EQ(s.play(false, &failure), session::PlayStart::playing);
        ASSERT_TRUE(pump(5000, [&] { return seen.back() == session::EventKind::position; }));
        ASSERT_TRUE(s.seek(48000 + 24000));
        sought = true;
        ASSERT_TRUE(pump(10000, [&] { return !s.playing(); }));
        const std::vector<session::EventKind> want = {
            session::EventKind::opened,        session::EventKind::playingchanged,
            session::EventKind::position,      session::EventKind::seeked,
            session::EventKind::position,      session::EventKind::ended,
            session::EventKind::playingchanged};
        EXPECT_EQ(seen, want);
        EXPECT_EQ(went, 48000 + 24000);
        EXPECT_GE(after, 48000 + 24000);
    }
    session::audioterminate();
}

TEST_F(Playback, BFormatPlaysDecoded) {
    ASSERT_TRUE(serve(48000, 4));
    std::string path = dir.write("field.amb", loudbformat(20000));
    TestWindow p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(static_cast<QCheckBox*>(p.control(iddecode))->isChecked());
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    EXPECT_TRUE(p.enabled(iddecode));
    spin(1500);
    auto expect = floatsof(path);
    field::squaredecode(expect.data(), static_cast<int>(expect.size() / 4));
    EXPECT_TRUE(contiguous(server->recorded(), expect, 4, 48000));
}

TEST_F(Playback, ManyPlayStopCyclesAndCompletePlays) {
    ASSERT_TRUE(serve(44100, 2));
    std::string shortpath = dir.write("short.wav", noise(2, 500, 44100));
    std::string longpath = dir.write("long.wav", noise(2, 44100, 44100));
    TestWindow p;
    p.start(QString::fromStdString(longpath));
    for (int i = 0; i < 200; ++i) {
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << i << p.boxes.join('|').toStdString();
        spin(i % 10);
        p.OnStop();
        spin(2);
    }
    p.OnRewind();
    spin(50);
    EXPECT_EQ(p.slider(), 0);
    p.cmdline = QString::fromStdString(shortpath);
    p.OnOpen();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(playtoend(p)) << i;
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

namespace {
// Holds back the window's playback-done messages, to hand them over later.
class HoldDone : public QObject {
  public:
    QList<quint32> held;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != WM_PLAYBACK_DONE) return false;
        held << static_cast<PostedMessage*>(e)->wParam;
        return true;
    }
};
} // namespace

// Stop, then Play before the stopped playback's done message is handled: that message must end
// nothing, and the new playback keeps its place.
TEST_F(Playback, AnEarlierPlaybacksDoneMessageEndsNothing) {
    ASSERT_TRUE(serve(44100, 2));
    std::string path = dir.write("long.wav", noise(2, 44100 * 4, 44100));
    TestWindow p;
    p.start(QString::fromStdString(path));
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(600);
    HoldDone hold;
    p.installEventFilter(&hold);
    p.OnStop();
    spin(500, [&] { return !hold.held.isEmpty(); });
    p.removeEventFilter(&hold);
    ASSERT_EQ(hold.held.size(), 1);
    const std::uint32_t kept = p.status().position;
    ASSERT_GT(kept, 0u);

    p.OnPlay();
    ASSERT_TRUE(p.playing());
    for (quint32 which : hold.held)
        QCoreApplication::postEvent(&p, new PostedMessage(WM_PLAYBACK_DONE, which));
    spin(400);
    EXPECT_TRUE(p.playing());
    EXPECT_FALSE(p.enabled(idplay));
    EXPECT_GT(p.status().position, kept); // went on from where Stop left it, not rewound
    p.OnStop();
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

namespace {
class Unstartable : public TestWindow {
  protected:
    player::AudioResult StartStream() override {
        return player::AudioResult::failed("Internal PortAudio error");
    }
};
} // namespace

// A stream that will not start reports no end: the window must not wait for one.
TEST_F(Playback, AFailedStartLeavesTheWindowAsStopDoes) {
    ASSERT_TRUE(serve(48000, 4));
    std::string path = dir.write("field.amb", loudbformat(20000));
    Unstartable p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(p.enabled(iddecode));
    p.OnPlay();
    spin(300);
    EXPECT_EQ(p.boxes, QStringList{"Kelvaton: Cannot start Audio Device"});
    EXPECT_FALSE(p.playing());
    for (int id : {idopen, idplay, iddecode, idrewind}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_FALSE(p.status().streamopen);
}

TEST_F(Playback, PlayWithoutAFileSaysSo) {
    TestWindow p;
    p.OnInitDialog();
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    EXPECT_EQ(p.boxes, QStringList{"Kelvaton: Cannot open Audio Device"});
    EXPECT_EQ(p.details, QStringList{"No soundfile is open: choose one with Open first."});
    traced.clear();
    p.OnRewind();
    spin(50);
    EXPECT_EQ(p.slider(), 0);
    EXPECT_TRUE(traced.contains("\nError rewinding sfile\n"));
}

namespace {
// Four steady 1 kHz tones at 48 kHz, each channel at its own level in dBFS; a sample lands on
// every crest, so a block's peak is the tone's amplitude.
Bytes tones(const double (&db)[4], int frames) {
    Bytes data;
    for (int i = 0; i < frames; ++i)
        for (double level : db) {
            const double amplitude = 32767.0 * std::pow(10.0, level / 20.0);
            const auto v = static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / 48000.0)));
            data.le16(static_cast<std::uint16_t>(v));
        }
    return riff(
        {chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)), chunk("data", data)});
}

std::vector<double> meterlevels(const TestWindow& p) {
    std::vector<double> out;
    for (ChannelMeter* m : p.meters->meters())
        out.push_back(
            QAccessible::queryAccessibleInterface(m)->valueInterface()->currentValue().toDouble());
    return out;
}
} // namespace

// The meters show each channel of the block being heard, light the clip mark at full scale, and
// fall to the bottom when playback stops or ends.
TEST_F(Playback, MetersFollowTheChannelsHeard) {
    ASSERT_TRUE(serve(48000, 4));
    const double levels[4] = {0, -6, -12, -18};
    std::string path = dir.write("tones.amb", tones(levels, 48000 * 2));
    TestWindow p;
    p.start(QString::fromStdString(path));
    QStringList labels;
    for (ChannelMeter* m : p.meters->meters()) labels << m->label();
    EXPECT_EQ(labels, (QStringList{"W", "X", "Y", "Z"}));

    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(700);
    auto heard = meterlevels(p);
    ASSERT_EQ(heard.size(), 4u);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(heard[std::size_t(c)], levels[c], 0.5) << c;
    EXPECT_TRUE(p.meters->meters()[0]->clipped()); // 32767 is full scale: 1.0
    EXPECT_FALSE(p.meters->meters()[1]->clipped());
    // The README's picture of the window at work: KELVATON_SCREENSHOT=FILE.png keeps one.
    if (const char* shot = std::getenv("KELVATON_SCREENSHOT")) p.grab().save(shot);
    p.OnStop();
    for (double l : meterlevels(p)) EXPECT_EQ(l, -60.0);

    p.OnPlay(); // a new playback clears the clip mark, and the end lets the meters fall
    EXPECT_FALSE(p.meters->meters()[0]->clipped());
    ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
    spin(200);
    for (double l : meterlevels(p)) EXPECT_EQ(l, -60.0);
}

TEST_F(Playback, ManyPlayStopCyclesOnHeadphones) {
    ASSERT_TRUE(serve(48000, 2));
    std::string path = dir.write("cycles.amb", bformatnoise(4, 48000));
    TestWindow p;
    p.start(QString::fromStdString(path));
    p.m_headphones->setChecked(true);
    for (int i = 0; i < 200; ++i) {
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << i << p.boxes.join('|').toStdString();
        spin(i % 10);
        p.OnStop();
        spin(2);
    }
    ASSERT_TRUE(playtoend(p));
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

namespace {

// How many playbacks of each kind the table makes: KELVATON_PLAYBACKS, else 3.
int playbacks() {
    const char* n = std::getenv("KELVATON_PLAYBACKS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

} // namespace

// Every frame once, in order, when it is heard: several playbacks of each kind with both cores
// busy, from the start and resumed after a Stop in the middle. A playback from the start is one
// run equal to the file's; a resumed one is two runs, the first a prefix of the file's, the
// second the file's from the frame where the player says it stopped, and that frame lies within
// a few milliseconds of the end of what was heard.
TEST_F(Playback, EveryFrameOnceInOrderUnderLoad) {
    struct Kind {
        const char* name;
        int rate, filechannels, outchannels;
        bool decode, headphones;
        Bytes file;
        bool preset = false; // ambiX through a one-band hexagon preset
    } kinds[] = {
        {"plain stereo", 44100, 2, 2, false, false, noise(2, 44100 * 2, 44100)},
        {"decoded square", 48000, 4, 4, true, false, loudbformat(48000 * 2)},
        {"headphones, 1st order", 48000, 4, 2, false, true, bformatnoise(4, 48000 * 2)},
        {"headphones, 3rd order", 48000, 16, 2, false, true, bformatnoise(16, 48000 * 2)},
        {"7th order, 64 channels, preset", 48000, 64, 6, true, false, noise(64, 48000 * 2, 48000),
         true},
        // Measured live as it goes out: the meter's cost must not reach the callback.
        {"16 channels at 192 kHz, as they are", 192000, 16, 16, false, false,
         noise(16, 192000 * 2, 192000)},
    };
    const std::string hexagon = hexagonpreset(dir.file("hexagon.ambdec"));
    const int n = playbacks();
    Load load;
    for (auto& k : kinds) {
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer's build cannot read and deliver the 64-channel file in real time
        // on this machine even with a core to itself (24 stretches of sound for 9 in six
        // playbacks); the normal and address sanitizer builds play it under load.
        if (k.filechannels == 64) continue;
        // Nor does it render third order for headphones in real time under this load every
        // time: once the device could not be opened, once a stretch before Stop came out with a
        // dropout too short to count as a gap (a rerun of the same build passed). The race
        // checks of the headphone path run in the other playback tests.
        if (k.headphones && k.filechannels == 16) continue;
        if (k.rate == 192000) continue; // 3 million samples a second, like the 64 channels
#endif
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(serve(k.rate, k.outchannels));
        std::string path = dir.write(k.preset ? "take.wav" : "take.amb", k.file);
        TestWindow p;
        p.choices().ambix = k.preset;
        p.start(QString::fromStdString(path));
        if (k.preset) {
            ASSERT_TRUE(p.usepreset(QString::fromStdString(hexagon)))
                << p.boxes.join('|').toStdString();
        }
        p.m_headphones->setChecked(k.headphones);
        if (!k.headphones) {
            ASSERT_EQ(static_cast<QCheckBox*>(p.control(iddecode))->isChecked(), k.decode);
        }
        auto sound = [&](std::size_t from) {
            return k.preset ? presetdecoded(path, k.filechannels, hexagon, from)
                            : expected(path, k.filechannels, k.decode, k.headphones, from);
        };
        const auto fromstart = sound(0);
        std::size_t lead = 0;
        const auto whole = trimmed(fromstart, k.outchannels, &lead);
        server->record();
        spin(1000);
        std::vector<std::uint32_t> stops;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
            spin(300);
        }
        for (int i = 0; i < n; ++i) {
            p.OnPlay();
            ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
            spin(700 + 97 * (i % 8)); // Stop always comes before the end
            p.OnStop();
            stops.push_back(p.status().position);
            {
                std::lock_guard<std::mutex> hold(tracelock);
                traced.clear();
            }
            spin(300);
            ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
            {
                std::lock_guard<std::mutex> hold(tracelock);
                EXPECT_TRUE(traced.contains(
                    QString::asprintf("\nPlay: starting at frame %u\n", stops.back())));
            }
            spin(300);
        }
        spin(1500);
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
        const auto got = stretches(server->recorded(), k.outchannels, k.rate);
        int gaps = 0;
        for (const auto& g : got) gaps += gapsin(g, k.outchannels);
        std::printf("%s: %d playbacks, %zu stretches of sound (%d expected), %d gaps inside\n",
                    k.name, 2 * n, got.size(), 3 * n, gaps);
        ASSERT_EQ(got.size(), std::size_t(3 * n));
        EXPECT_EQ(gaps, 0);
        for (int i = 0; i < n; ++i) EXPECT_EQ(got[std::size_t(i)], whole) << "playback " << i;
        for (int i = 0; i < n; ++i) {
            const auto& first = got[std::size_t(n + 2 * i)];
            const auto& second = got[std::size_t(n + 2 * i + 1)];
            ASSERT_LE(first.size(), whole.size());
            EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin())) << "stop " << i;
            const auto resumed = trimmed(sound(stops[std::size_t(i)]), k.outchannels);
            EXPECT_EQ(second, resumed) << "resume " << i;
            // The frame Play went on from, against the frames of the file heard before Stop:
            // never later (nothing skipped), and at most the sound server's own latency earlier.
            const long heard = long(lead + first.size() / std::size_t(k.outchannels));
            const double ms = 1000.0 * (long(stops[std::size_t(i)]) - heard) / k.rate;
            std::printf("%s: resumed %+.1f ms from the end of what was heard\n", k.name, ms);
            EXPECT_LE(ms, 5.0) << "stop " << i;
            // (80 ms: the thread sanitizer's build under full load was seen at -64 ms.)
            EXPECT_GE(ms, -80.0) << "stop " << i;
        }
        EXPECT_EQ(p.status().ringempty, 0u);
    }
}

// A disk that sometimes takes 300 ms for a read: the ring read ahead carries the playback over.
TEST_F(Playback, ASlowReaderLeavesNoGap) {
    ASSERT_TRUE(serve(44100, 2));
    std::string path = dir.write("slow.wav", noise(2, 44100 * 3, 44100));
    TestWindow p;
    p.start(QString::fromStdString(path));
    fx::ReadFaults slow;
    slow.slowevery = 4;
    server->record();
    spin(1000);
    {
        fx::UseFiles use(&slow);
        ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    }
    EXPECT_GE(slow.delayed, 3);
    spin(1500);
    EXPECT_TRUE(contiguous(server->recorded(), floatsof(path), 2, 44100));
    EXPECT_EQ(p.status().ringempty, 0u);
}

// A read error mid-file is not the end of the data: what was read plays to its end, then the
// window says why and goes idle with the place kept (not rewound), and Play goes on from there.
TEST_F(Playback, AReadErrorStopsWithTheMessageAndKeepsThePlace) {
    ASSERT_TRUE(serve(44100, 2));
    std::string path = dir.write("bad.wav", noise(2, 44100 * 3, 44100));
    TestWindow p;
    p.start(QString::fromStdString(path));
    fx::ReadFaults faults;
    const int good = 10 * 8192; // ten whole reads of 32 KiB, past what Play reads ahead
    server->record();
    spin(1000);
    {
        fx::UseFiles use(&faults);
        ::testing::internal::CaptureStderr();
        p.OnPlay();
        ASSERT_TRUE(p.playing());
        faults.failfrom = 12 + 8 + 16 + 8 + 4 * good;
        ASSERT_TRUE(spin(10000, [&] { return !p.playing() && p.enabled(idplay); }));
        ::testing::internal::GetCapturedStderr();
    }
    spin(300);
    EXPECT_EQ(p.boxes, QStringList{"Kelvaton: Cannot read the soundfile: Read error"});
    for (int id : {idopen, idplay, idrewind}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_EQ(p.status().position, std::uint32_t(good));
    EXPECT_NEAR(p.slider(), 1000.0 * good / (44100 * 3), 1.0);
    spin(1000);
    auto file = floatsof(path);
    const auto rest = std::vector<float>(file.begin() + 2 * good, file.end());
    file.resize(std::size_t(2 * good));
    EXPECT_TRUE(contiguous(server->recorded(), file, 2, 44100));

    p.boxes.clear();
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)); // the disk is well again: on from the place kept
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    spin(1500);
    EXPECT_TRUE(contiguous(server->recorded(), rest, 2, 44100));
}

// Nothing opens by dropping while a playback runs, as Open is refused then.
TEST_F(Playback, ADropWhilePlayingStopsAndOpensTheFile) {
    ASSERT_TRUE(serve(44100, 2));
    const std::string path = dir.write("long.wav", noise(2, 44100 * 3, 44100));
    const std::string other = dir.write("other.wav", noise(2, 100, 44100));
    TestWindow p;
    p.start(QString::fromStdString(path));
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(other))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&p, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&p, &dropped);
    EXPECT_FALSE(p.playing());
    EXPECT_EQ(p.text(idname).toStdString(), other);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

// Started from a terminal with a sound server there, the program prints nothing of the host
// APIs the audio library probes (ALSA's unknown devices, JACK's missing server).
TEST_F(Playback, TheTerminalStaysQuiet) {
    ASSERT_TRUE(serve(44100, 2));
    const std::string path = dir.write("quiet.wav", noise(2, 44100, 44100));
    const std::string err = dir.file("stderr.txt");
    // The system's own sound set-up, as a user has it, not the tests' pared-down one.
    const std::string command =
        "env -u ALSA_CONFIG_PATH QT_QPA_PLATFORM=offscreen timeout -s TERM 3 '" +
        std::string(KELVATON_BINARY) + "' '" + path + "' >/dev/null 2>'" + err + "'";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 124); // still running when ended
    std::ifstream in(err);
    std::vector<std::string> probes;
    for (std::string line; std::getline(in, line);) {
        std::string lower = line;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("alsa lib") != std::string::npos || lower.find("jack") != std::string::npos)
            probes.push_back(line);
    }
    EXPECT_TRUE(probes.empty()) << probes.size() << " lines, the first: " << probes.front();
}

// A field of more channels than the device takes: the template's message, with the reason (the
// device, what it takes, what the playback has) and the way out beside it; its button plays the
// file on headphones. Nothing of the audio library's own complaint reaches the terminal.
TEST_F(Playback, AFileTheDeviceCannotTakeSaysWhyAndPlaysOnHeadphones) {
    ASSERT_TRUE(serve(48000, 2));
    const std::string path = dir.write("seventh.wav", noise(64, 48000 / 2, 48000));
    TestWindow p;
    p.choices().ambix = true;
    p.start(QString::fromStdString(path));
    p.m_headphones->setChecked(false);
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    EXPECT_EQ(p.boxes, QStringList{"Kelvaton: Cannot open Audio Device"});
    ASSERT_EQ(p.details.size(), 1);
    EXPECT_TRUE(p.details[0].contains("takes at most 32 channels; this playback has 64"))
        << p.details[0].toStdString();
    EXPECT_TRUE(p.details[0].contains("Tick Headphones")) << p.details[0].toStdString();
    EXPECT_EQ(p.actions, QStringList{"Play on Headphones"});
    EXPECT_TRUE(p.enabled(idplay));
    EXPECT_EQ(p.loudnessrow()->readout()->text(), "Loudness: not playing"); // not "measuring"
    p.act = true;
    p.OnPlay();
    EXPECT_TRUE(p.m_headphones->isChecked());
    EXPECT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
    EXPECT_EQ(p.boxes.size(), 2);
    p.OnStop();
}

// The volume: at 0 dB (moved there and back) every sample goes out as it is in the file, at
// -6.02 dB each is halved, and Mute leaves nothing to hear; what the meters read is the file's.
TEST_F(Playback, TheVolumeScalesWhatIsHeardAndLeavesItAloneAt0dB) {
    ASSERT_TRUE(serve(48000, 2));
    const std::string path = dir.write("volume.wav", noise(2, 48000, 48000));
    const std::vector<float> file = trimmed(floatsof(path), 2);
    TestWindow p;
    p.start(QString::fromStdString(path));
    VolumeRow* row = p.volumerow();
    ASSERT_EQ(row->slider()->accessibleName(), "Volume");
    EXPECT_FALSE(row->slider()->toolTip().isEmpty());
    row->slider()->setValue(-120); // as a user drags it, and back
    row->slider()->setValue(0);
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    spin(1500);
    EXPECT_TRUE(contiguous(server->recorded(), file, 2, 48000));

    row->set(-6.02, false, false);
    const std::vector<float> half = recordtoend(p, 2);
    ASSERT_EQ(half.size(), file.size());
    double worst = 0;
    for (std::size_t i = 0; i < file.size(); ++i)
        worst = std::max(worst, std::fabs(double(half[i]) - 0.5 * file[i]));
    EXPECT_LT(worst, 1e-4) << "at -6.02 dB";

    row->mutebox()->setChecked(true);
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    spin(1500);
    EXPECT_TRUE(stretches(server->recorded(), 2, 48000).empty()) << "muted";
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

// Going elsewhere while idle: the slider moved by the user to half way, or --start 1.0; Play
// then begins exactly with the file's frame there and goes on contiguously to the end.
