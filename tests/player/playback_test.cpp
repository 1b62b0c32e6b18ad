// Playing through the real audio library into a private sound server, recorded and compared with
// the file sample for sample.
#include "ears.h"
#include "fixtures.h"
#include "longfiles.h"
#include "qtmain.h"
#include "readfaults.h"
#include "soundserver.h"

#include "app/fieldmap.h"
#include "app/kelvatonDlg.h"
#include "app/meters.h"
#include "app/options.h"
#include "field/binaural.h"
#include "field/decoder.h"
#include "player/headtracker.h"
#include "player/playstate.h"
#include "sfsys/osbind.h"
#include "snd/sndint.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using fx::Bytes;
using fx::chunk;
using fx::fmtbody;
using fx::riff;

namespace {

class Player : public KelvatonDlg {
  public:
    QStringList messages;
    void start(const QString& name) {
        cmdline = name;
        OnInitDialog();
        QCoreApplication::sendPostedEvents(this);
    }
    bool enabled(int id) const { return control(id)->isEnabled(); }
    bool playing() const { return playback().playing(); }
    int slider() const { return static_cast<QSlider*>(control(idslider))->value(); }

  protected:
    void MessageBox(const QString& t, const QString& c) override { messages << c + ": " + t; }
    QString GetOpenFileName(const QString&, const QString&, const QString&) override { return {}; }
};

// Runs the window's events for a while, or until done says so.
template <class Done> bool spin(int ms, Done done) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        QThread::msleep(5);
    }
    return done();
}
void spin(int ms) {
    spin(ms, [] { return false; });
}

// The file's samples as the player reads them.
std::vector<float> floatsof(const std::string& path) {
    int fd = sndopenfile(path.c_str(), 1, 0);
    std::vector<float> all, part(4096);
    for (int n; (n = sndreadfloats(part.data(), 4096, fd, 0)) > 0;)
        all.insert(all.end(), part.begin(), part.begin() + n);
    sndclosefile(fd);
    return all;
}

bool silentframe(const float* f, int channels) {
    for (int c = 0; c < channels; ++c)
        if (f[c] != 0.0f) return false;
    return true;
}

// The playbacks in a recording: the stretches of sound between silences of a tenth of a second
// or more (the tests pause longer between playbacks; a rendering's tail has shorter silences).
std::vector<std::vector<float>> stretches(const std::vector<float>& take, int channels, int rate) {
    std::vector<std::vector<float>> out;
    const auto ch = std::size_t(channels);
    const std::size_t frames = take.size() / ch, pause = std::size_t(rate / 10);
    std::size_t f = 0;
    while (f < frames) {
        while (f < frames && silentframe(&take[f * ch], channels)) ++f;
        if (f == frames) break;
        std::size_t end = f, quiet = 0;
        for (std::size_t g = f; g < frames && quiet < pause; ++g) {
            quiet = silentframe(&take[g * ch], channels) ? quiet + 1 : 0;
            if (quiet == 0) end = g + 1;
        }
        out.emplace_back(take.begin() + std::ptrdiff_t(f * ch),
                         take.begin() + std::ptrdiff_t(end * ch));
        f = end;
    }
    return out;
}

// Silences of 1024 frames or more inside a stretch: what a late block leaves. The fixtures and
// their renderings have none.
int gapsin(const std::vector<float>& stretch, int channels) {
    int gaps = 0;
    std::size_t quiet = 0;
    for (std::size_t f = 0; f + std::size_t(channels) <= stretch.size();
         f += std::size_t(channels)) {
        quiet = silentframe(&stretch[f], channels) ? quiet + 1 : 0;
        gaps += quiet == 1024;
    }
    return gaps;
}

// v from its first frame that is not silent to its last; lead: how many silent frames came first.
std::vector<float> trimmed(const std::vector<float>& v, int channels, std::size_t* lead = nullptr) {
    std::size_t first = 0, last = v.size() / std::size_t(channels);
    while (first < last && silentframe(&v[first * std::size_t(channels)], channels)) ++first;
    while (last > first && silentframe(&v[(last - 1) * std::size_t(channels)], channels)) --last;
    if (lead) *lead = first;
    return std::vector<float>(v.begin() + std::ptrdiff_t(first * std::size_t(channels)),
                              v.begin() + std::ptrdiff_t(last * std::size_t(channels)));
}

// The recording holds exactly the expected frames, contiguously: one stretch, nothing missing,
// nothing repeated, no silence inside.
::testing::AssertionResult contiguous(const std::vector<float>& take,
                                      const std::vector<float>& expect, int channels, int rate) {
    const auto got = stretches(take, channels, rate);
    if (got.size() != 1)
        return ::testing::AssertionFailure() << got.size() << " stretches of sound, not 1";
    const auto want = trimmed(expect, channels);
    if (got[0] != want)
        return ::testing::AssertionFailure()
               << "differs: " << got[0].size() / std::size_t(channels) << " frames heard, "
               << want.size() / std::size_t(channels) << " expected, " << gapsin(got[0], channels)
               << " gaps";
    return ::testing::AssertionSuccess();
}

// n pseudo-random 16-bit samples from the seed, none of them 0; shift makes them quieter.
Bytes noisesamples(int n, std::uint32_t x, int shift = 0) {
    Bytes data;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        auto v = static_cast<std::int16_t>(static_cast<std::int32_t>(x) >> shift);
        data.le16(static_cast<std::uint16_t>(v == 0 ? 1 : v));
    }
    return data;
}

Bytes noise(int channels, int frames, std::uint32_t rate) {
    return riff({chunk("fmt ", fmtbody(1, static_cast<std::uint16_t>(channels), rate, 16)),
                 chunk("data", noisesamples(channels * frames, 2463534242u))});
}

// B-format with a strong W, so that every decoded feed is far from 0.
Bytes loudbformat(int frames) {
    Bytes data;
    for (int i = 0; i < frames; ++i)
        data.le16(static_cast<std::uint16_t>(20000 + i % 5000))
            .le16(static_cast<std::uint16_t>(i % 3000 - 1500))
            .le16(static_cast<std::uint16_t>(1000 - i % 2000))
            .le16(static_cast<std::uint16_t>(i));
    return riff(
        {chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)), chunk("data", data)});
}

class Playback : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no pulseaudio here";
        std::lock_guard<std::mutex> hold(tracelock);
        traced.clear();
    }
    bool playtoend(Player& p) {
        p.OnPlay();
        if (!p.playing()) return false;
        return spin(30000, [&] { return !p.playing() && p.enabled(idplay); });
    }
    fx::TempDir dir;
};

} // namespace

TEST_F(Playback, StereoFileArrivesBitForBit) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("noise.wav", noise(2, 30000, 44100));
    Player p;
    p.start(QString::fromStdString(path));
    ASSERT_GE(p.status().sndfd, 4000);
    server.record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    spin(300);
    EXPECT_EQ(p.slider(), 0);
    for (int id : {idopen, idplay, idrewind}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_FALSE(p.enabled(iddecode)); // two channels: no decoding
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    spin(1500);
    EXPECT_TRUE(contiguous(server.recorded(), floatsof(path), 2, 44100));
    EXPECT_EQ(sndgetpos(p.status().sndfd), 0); // rewound
    std::lock_guard<std::mutex> hold(tracelock);
    EXPECT_TRUE(traced.contains("\npaStreamDone callback"));
}

TEST_F(Playback, BFormatPlaysDecoded) {
    fx::SoundServer server(48000, 4);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("field.amb", loudbformat(20000));
    Player p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(static_cast<QCheckBox*>(p.control(iddecode))->isChecked());
    server.record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    EXPECT_TRUE(p.enabled(iddecode));
    spin(1500);
    auto expect = floatsof(path);
    field::squaredecode(expect.data(), static_cast<int>(expect.size() / 4));
    EXPECT_TRUE(contiguous(server.recorded(), expect, 4, 48000));
}

TEST_F(Playback, ManyPlayStopCyclesAndCompletePlays) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    std::string shortpath = dir.write("short.wav", noise(2, 500, 44100));
    std::string longpath = dir.write("long.wav", noise(2, 44100, 44100));
    Player p;
    p.start(QString::fromStdString(longpath));
    for (int i = 0; i < 200; ++i) {
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << i << p.messages.join('|').toStdString();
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
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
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
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("long.wav", noise(2, 44100 * 4, 44100));
    Player p;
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
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
}

namespace {
class Unstartable : public Player {
  protected:
    PaError StartStream() override { return paInternalError; }
};
} // namespace

// A stream that will not start reports no end: the window must not wait for one.
TEST_F(Playback, AFailedStartLeavesTheWindowAsStopDoes) {
    fx::SoundServer server(48000, 4);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("field.amb", loudbformat(20000));
    Unstartable p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(p.enabled(iddecode));
    p.OnPlay();
    spin(300);
    EXPECT_EQ(p.messages, QStringList{"Kelvaton: Cannot start Audio Device"});
    EXPECT_FALSE(p.playing());
    for (int id : {idopen, idplay, iddecode, idrewind}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_FALSE(p.status().streamopen);
}

TEST_F(Playback, PlayWithoutAFileSaysSo) {
    Player p;
    p.OnInitDialog();
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    EXPECT_EQ(p.messages, QStringList{"Kelvaton: Cannot open Audio Device"});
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

std::vector<double> meterlevels(const Player& p) {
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
    fx::SoundServer server(48000, 4);
    ASSERT_TRUE(server.ready());
    const double levels[4] = {0, -6, -12, -18};
    std::string path = dir.write("tones.amb", tones(levels, 48000 * 2));
    Player p;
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

namespace {
// B-format (FuMa) noise of the given channel count, none of its samples 0.
Bytes bformatnoise(int channels, int frames) {
    return riff({chunk("fmt ", fx::fmtextbody(static_cast<std::uint16_t>(channels), 48000, 16, 16,
                                              0, fx::guid_bpcm)),
                 chunk("data", noisesamples(channels * frames, 88172645u, 18))});
}

} // namespace

TEST_F(Playback, ManyPlayStopCyclesOnHeadphones) {
    fx::SoundServer server(48000, 2);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("cycles.amb", bformatnoise(4, 48000));
    Player p;
    p.start(QString::fromStdString(path));
    p.m_headphones->setChecked(true);
    for (int i = 0; i < 200; ++i) {
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << i << p.messages.join('|').toStdString();
        spin(i % 10);
        p.OnStop();
        spin(2);
    }
    ASSERT_TRUE(playtoend(p));
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
}

namespace {

// Keeps every core busy for as long as it lives, as a build or a browser would.
class Load {
  public:
    Load() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back([this] {
                std::uint64_t x = 1;
                while (!done.load(std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k) x = x * 6364136223846793005u + 1;
                sink.fetch_add(x, std::memory_order_relaxed);
            });
    }
    ~Load() {
        done = true;
        for (auto& t : threads) t.join();
    }

  private:
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> sink{0};
    std::vector<std::thread> threads;
};

// What a playback of the file from a frame on must sound like, made apart from the player: the
// samples, decoded on the square, or rendered for headphones by a renderer of its own.
std::vector<float> expected(const std::string& path, int channels, bool decode, bool headphones,
                            std::size_t from) {
    auto all = floatsof(path);
    std::vector<float> in(all.begin() + std::ptrdiff_t(from * std::size_t(channels)), all.end());
    if (decode) field::squaredecode(in.data(), static_cast<int>(in.size() / 4));
    if (!headphones) return in;
    field::BinauralRenderer r;
    std::string why;
    // With no head tracker headphones play whole blocks, which the renderer takes one at a time.
    EXPECT_TRUE(r.configure(channels, false, 48000, field::defaulthrtf, player::playframes, &why))
        << why;
    const std::size_t period = std::size_t(player::playframes) * std::size_t(channels);
    std::vector<float> ears(2 * std::size_t(player::playframes)), out;
    in.resize((in.size() / period + 8) * period, 0.0f); // silent periods for the tail
    // A short period renders as a whole one padded with silence, which is what the player gives.
    for (std::size_t f = 0; f < in.size(); f += period) {
        r.render(in.data() + f, player::playframes, ears.data());
        out.insert(out.end(), ears.begin(), ears.end());
    }
    return out;
}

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
    } kinds[] = {
        {"plain stereo", 44100, 2, 2, false, false, noise(2, 44100 * 2, 44100)},
        {"decoded square", 48000, 4, 4, true, false, loudbformat(48000 * 2)},
        {"headphones, 1st order", 48000, 4, 2, false, true, bformatnoise(4, 48000 * 2)},
        {"headphones, 3rd order", 48000, 16, 2, false, true, bformatnoise(16, 48000 * 2)},
    };
    const int n = playbacks();
    Load load;
    for (auto& k : kinds) {
        SCOPED_TRACE(k.name);
        fx::SoundServer server(k.rate, k.outchannels);
        ASSERT_TRUE(server.ready());
        std::string path = dir.write("take.amb", k.file);
        Player p;
        p.start(QString::fromStdString(path));
        p.m_headphones->setChecked(k.headphones);
        if (!k.headphones) {
            ASSERT_EQ(static_cast<QCheckBox*>(p.control(iddecode))->isChecked(), k.decode);
        }
        const auto fromstart = expected(path, k.filechannels, k.decode, k.headphones, 0);
        std::size_t lead = 0;
        const auto whole = trimmed(fromstart, k.outchannels, &lead);
        server.record();
        spin(1000);
        std::vector<std::uint32_t> stops;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
            spin(300);
        }
        for (int i = 0; i < n; ++i) {
            p.OnPlay();
            ASSERT_TRUE(p.playing()) << p.messages.join('|').toStdString();
            spin(700 + 97 * (i % 8)); // Stop always comes before the end
            p.OnStop();
            stops.push_back(p.status().position);
            {
                std::lock_guard<std::mutex> hold(tracelock);
                traced.clear();
            }
            spin(300);
            ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
            {
                std::lock_guard<std::mutex> hold(tracelock);
                EXPECT_TRUE(traced.contains(
                    QString::asprintf("\nPlay: starting at frame %u\n", stops.back())));
            }
            spin(300);
        }
        spin(1500);
        EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
        const auto got = stretches(server.recorded(), k.outchannels, k.rate);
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
            const auto resumed = trimmed(
                expected(path, k.filechannels, k.decode, k.headphones, stops[std::size_t(i)]),
                k.outchannels);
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
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("slow.wav", noise(2, 44100 * 3, 44100));
    Player p;
    p.start(QString::fromStdString(path));
    fx::ReadFaults slow;
    slow.slowevery = 4;
    server.record();
    spin(1000);
    {
        fx::UseFiles use(&slow);
        ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    }
    EXPECT_GE(slow.delayed, 3);
    spin(1500);
    EXPECT_TRUE(contiguous(server.recorded(), floatsof(path), 2, 44100));
    EXPECT_EQ(p.status().ringempty, 0u);
}

// A read error mid-file is not the end of the data: what was read plays to its end, then the
// window says why and goes idle with the place kept (not rewound), and Play goes on from there.
TEST_F(Playback, AReadErrorStopsWithTheMessageAndKeepsThePlace) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("bad.wav", noise(2, 44100 * 3, 44100));
    Player p;
    p.start(QString::fromStdString(path));
    fx::ReadFaults faults;
    const int good = 10 * 8192; // ten whole reads of 32 KiB, past what Play reads ahead
    server.record();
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
    EXPECT_EQ(p.messages, QStringList{"Kelvaton: Cannot read the soundfile: Read error"});
    for (int id : {idopen, idplay, idrewind}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_EQ(p.status().position, std::uint32_t(good));
    EXPECT_NEAR(p.slider(), 1000.0 * good / (44100 * 3), 1.0);
    spin(1000);
    auto file = floatsof(path);
    const auto rest = std::vector<float>(file.begin() + 2 * good, file.end());
    file.resize(std::size_t(2 * good));
    EXPECT_TRUE(contiguous(server.recorded(), file, 2, 44100));

    p.messages.clear();
    server.record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)); // the disk is well again: on from the place kept
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    spin(1500);
    EXPECT_TRUE(contiguous(server.recorded(), rest, 2, 44100));
}

// Nothing opens by dropping while a playback runs, as Open is refused then.
TEST_F(Playback, NothingDropsWhilePlaying) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    const std::string path = dir.write("long.wav", noise(2, 44100 * 3, 44100));
    const std::string other = dir.write("other.wav", noise(2, 100, 44100));
    Player p;
    p.start(QString::fromStdString(path));
    const int fd = p.status().sndfd;
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(other))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&p, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&p, &dropped);
    EXPECT_EQ(p.status().sndfd, fd);
    EXPECT_TRUE(p.playing());
    p.OnStop();
}

// Started from a terminal with a sound server there, the program prints nothing of the host
// APIs the audio library probes (ALSA's unknown devices, JACK's missing server).
TEST_F(Playback, TheTerminalStaysQuiet) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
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

// Going elsewhere while idle: the slider moved by the user to half way, or --start 1.0; Play
// then begins exactly with the file's frame there and goes on contiguously to the end.
TEST_F(Playback, PlayStartsWhereTheSliderOrStartTimeSays) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    const std::string path = dir.write("seek.wav", noise(2, 44100 * 2, 44100));
    const auto file = floatsof(path);
    struct Case {
        const char* what;
        double start;   // --start, or negative
        int slider;     // the slider's place, or negative
        std::size_t at; // the frame Play must begin with
    } cases[] = {{"--start 1.0", 1.0, -1, 44100}, {"slider at half", -1, 500, 44100}};
    for (const auto& c : cases) {
        Player p;
        p.start_secs = c.start;
        p.start(QString::fromStdString(path));
        if (c.slider >= 0) {
            auto* slider = static_cast<QSlider*>(p.control(idslider));
            slider->setSliderPosition(c.slider); // as a click or a key moves it
            slider->triggerAction(QAbstractSlider::SliderMove);
        }
        EXPECT_EQ(p.status().position, c.at) << c.what;
        server.record();
        spin(1000);
        ASSERT_TRUE(playtoend(p)) << c.what;
        spin(1500);
        const std::vector<float> rest(file.begin() + std::ptrdiff_t(2 * c.at), file.end());
        EXPECT_TRUE(contiguous(server.recorded(), rest, 2, 44100)) << c.what;
    }
}

// A five-hour four-channel RF64 file (sparse: 6.9 GB that take no disk), opened as
// `kelvaton --start 4:59:59 big.rf64` opens it: the window says where it is, and the recording
// is the file's last second, bit for bit, with nothing before or after it.
TEST_F(Playback, TheLastSecondOfAFiveHourRF64File) {
    fx::SoundServer server(48000, 4);
    ASSERT_TRUE(server.ready());
    fx::LongLayout want;
    want.frames = std::int64_t(5) * 3600 * 48000;
    const fx::LongFile big = fx::makelong(dir, "big.rf64", want);
    ASSERT_FALSE(big.path.empty());
    const Options options = parseoptions({"--start", "4:59:59", QString::fromStdString(big.path)});
    ASSERT_TRUE(options.problem.isEmpty()) << options.problem.toStdString();
    Player p;
    p.start_secs = options.start;
    p.start(options.rest.join(' '));
    ASSERT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    EXPECT_EQ(p.status().position, want.frames - 48000);
    QLabel* time = nullptr;
    for (auto* l : p.findChildren<QLabel*>())
        if (l->accessibleName() == "Time") time = l;
    ASSERT_TRUE(time);
    EXPECT_EQ(time->text(), "4:59:59 / 5:00:00");
    EXPECT_EQ(p.slider(), 999);
    server.record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    spin(1500);
    std::vector<float> last(4 * 48000);
    const std::int64_t first = (want.frames - 48000) * 4;
    for (std::size_t i = 0; i < last.size(); ++i)
        last[i] = float(fx::longsample(first + std::int64_t(i))) / 32767.0f;
    EXPECT_TRUE(contiguous(server.recorded(), last, 4, 48000));
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
}

namespace {
// The file's frames [from, to) as a fade of n frames leaves them: in at the start or out at the
// end, with the player's gains.
std::vector<float> faded(const std::vector<float>& file, int channels, std::size_t from,
                         std::size_t to, bool in, std::size_t n) {
    const auto ch = std::size_t(channels);
    std::vector<float> v(file.begin() + std::ptrdiff_t(from * ch),
                         file.begin() + std::ptrdiff_t(to * ch));
    const std::size_t frames = to - from;
    for (std::size_t i = 0; i < n && i < frames; ++i) {
        const float gain = float(i + 1) / float(n + 1);
        for (std::size_t c = 0; c < ch; ++c) v[(in ? i : frames - 1 - i) * ch + c] *= gain;
    }
    return v;
}
} // namespace

// The slider moved while playing: the recording is one stretch, the file from its start up to
// some block's end (faded out over its last 5 ms), then the file from the place chosen (faded in
// over 5 ms) to its end. Nothing of the old place after the joint, no silence, no repeat.
TEST_F(Playback, ASeekWhilePlayingGoesOnFromThereWithOnlyAFade) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    const int frames = 44100 * 3;
    const std::string path = dir.write("seek.wav", noise(2, frames, 44100));
    const auto file = floatsof(path);
    Player p;
    p.start(QString::fromStdString(path));
    server.record();
    spin(1000);
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(600);
    auto* slider = static_cast<QSlider*>(p.control(idslider));
    slider->setSliderPosition(800);
    slider->triggerAction(QAbstractSlider::SliderMove);
    const std::size_t to = p.status().position;
    EXPECT_NEAR(double(to), frames * 0.8, 1.0);
    EXPECT_EQ(p.slider(), 800); // not pulled back by reports of the old place
    spin(100);
    EXPECT_EQ(p.slider(), 800);
    ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
    spin(1500);
    const auto got = stretches(server.recorded(), 2, 44100);
    ASSERT_EQ(got.size(), 1u);
    const std::size_t n = 44100 / 200, heard = got[0].size() / 2;
    const std::size_t after = std::size_t(frames) - to; // frames from the place chosen
    ASSERT_GT(heard, after + n);
    const std::size_t before = heard - after; // frames of the old place
    EXPECT_EQ(before % 4096, 0u) << before;   // a whole number of blocks
    auto expect = faded(file, 2, 0, before, false, n);
    const auto rest = faded(file, 2, to, std::size_t(frames), true, n);
    expect.insert(expect.end(), rest.begin(), rest.end());
    EXPECT_EQ(got[0], expect);
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    EXPECT_EQ(p.status().ringempty, 0u);
}

// Loop ticked: a short file plays back to back, bit for bit, with no gap and no silent tail at
// the joints; unticked while playing, the playback ends at the next end of the data.
TEST_F(Playback, LoopPlaysTheFileBackToBackUntilUnticked) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    const int frames = 44100 / 3;
    const std::string path = dir.write("loop.wav", noise(2, frames, 44100));
    const auto file = floatsof(path);
    Player p;
    p.start(QString::fromStdString(path));
    p.m_loop->setChecked(true);
    server.record();
    spin(1000);
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(1500);
    EXPECT_TRUE(p.playing());
    p.m_loop->setChecked(false);
    ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
    spin(1500);
    const auto got = stretches(server.recorded(), 2, 44100);
    ASSERT_EQ(got.size(), 1u);
    const std::size_t times = got[0].size() / file.size();
    EXPECT_GE(times, 4u);
    EXPECT_EQ(got[0].size(), times * file.size()); // whole plays of the file
    std::vector<float> expect;
    for (std::size_t i = 0; i < times; ++i) expect.insert(expect.end(), file.begin(), file.end());
    EXPECT_EQ(got[0], expect);
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
}

// The player's keys: Ctrl+P plays and stops (the place kept), Home goes back to the start while
// stopped; Space still presses the focused button.
TEST_F(Playback, CtrlPPlaysAndStopsAndHomeRewinds) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    const std::string path = dir.write("keys.wav", noise(2, 44100 * 3, 44100));
    Player p;
    p.start(QString::fromStdString(path));
    p.show();
    QApplication::setActiveWindow(&p);
    auto* stop = static_cast<QPushButton*>(p.control(idstop));
    stop->setFocus();
    QTest::keyClick(stop, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(p.playing());
    spin(500);
    QTest::keyClick(stop, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(p.playing());
    EXPECT_GT(p.status().position, 0u);
    p.control(idopen)->setFocus();
    QTest::keyClick(p.control(idopen), Qt::Key_Home);
    spin(50);
    EXPECT_EQ(p.status().position, 0u);
    EXPECT_EQ(p.slider(), 0);
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
}

namespace {
// First-order FuMa noise from one direction on the horizon (degrees, + to the left).
Bytes sourceat(double azimuth, int frames) {
    Bytes data;
    std::uint32_t x = 12345;
    const double a = azimuth * M_PI / 180;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(static_cast<std::int32_t>(x) >> 20); // about +-2048
        for (double v : {s / std::sqrt(2.0), s * std::cos(a), s * std::sin(a), 0.0})
            data.le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 4))));
    }
    return riff(
        {chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)), chunk("data", data)});
}

// Sends one OSC message to the window's head tracker on the loopback address.
void sendosc(int port, const char* path, std::initializer_list<float> values) {
    lo_message m = lo_message_new();
    for (float v : values) lo_message_add_float(m, v);
    std::size_t size = 0;
    void* bytes = lo_message_serialise(m, path, nullptr, &size);
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(s, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    std::free(bytes);
    lo_message_free(m);
}

// A UDP port no one holds now.
int freeport() {
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    return ntohs(a.sin_port);
}
} // namespace

// On headphones, a source in front: turned by the scene rotation, by a head tracker's yaw (as
// yaw, pitch, roll and as a quaternion), and recentred. What the recording's ears say.
TEST_F(Playback, TheFieldTurnsWithTheSceneAndTheHead) {
    fx::SoundServer server(48000, 2);
    ASSERT_TRUE(server.ready());
    const std::string path = dir.write("front.amb", sourceat(0, 48000));
    const int port = freeport();
    const float h = float(std::sqrt(0.5));
    struct Case {
        const char* what;
        double yaw;                // the scene's
        const char* path;          // a message from the tracker, or none
        std::vector<float> values; // its values
        bool recentre;
        int side; // +1 heard on the left, -1 on the right, 0 in front
    } cases[] = {
        {"straight", 0, nullptr, {}, false, 0},
        {"--rotate 90", 90, nullptr, {}, false, +1},
        {"head yaw +90", 0, "/ypr", {90, 0, 0}, false, -1},
        {"head quaternion yaw +90", 0, "/quaternion", {h, 0, 0, h}, false, -1},
        {"head yaw +90, recentred", 0, "/ypr", {90, 0, 0}, true, 0},
    };
    for (const auto& c : cases) {
        Player p;
        p.m_headphones->setChecked(true);
        p.start(QString::fromStdString(path));
        p.setrotation(c.yaw, 0, 0);
        if (c.path) {
            ASSERT_TRUE(p.listenosc(port, "127.0.0.1")) << p.messages.join('|').toStdString();
            if (c.values.size() == 3)
                sendosc(port, c.path, {c.values[0], c.values[1], c.values[2]});
            else
                sendosc(port, c.path, {c.values[0], c.values[1], c.values[2], c.values[3]});
            ASSERT_TRUE(spin(2000, [&] { return p.playback().tracker().accepted == 1; })) << c.what;
            if (c.recentre)
                for (QPushButton* b : p.findChildren<QPushButton*>())
                    if (b->text() == "Recentre") b->click();
        }
        server.record();
        spin(1000);
        ASSERT_TRUE(playtoend(p)) << c.what << p.messages.join('|').toStdString();
        spin(1500);
        const auto got = stretches(server.recorded(), 2, 48000);
        ASSERT_EQ(got.size(), 1u) << c.what;
        const fx::Ears ears = fx::earsof(got[0]);
        const double ild = fx::leveldifference(ears), lead = fx::leftleadms(ears, 48000);
        std::printf("%s: left %+.1f dB, leads by %+.2f ms\n", c.what, ild, lead);
        if (c.side == 0) {
            EXPECT_NEAR(ild, 0.0, 1.0) << c.what;
        } else {
            EXPECT_GE(c.side * ild, 5.0) << c.what;
            EXPECT_GT(c.side * lead, 0.0) << c.what;
        }
        EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    }
}

// On the square: a source in front turned 90 degrees to the left comes from the left pair of
// loudspeakers (feeds 1 and 3, left front and left back) at least 10 dB above the right pair.
TEST_F(Playback, OnTheSquareTheTurnedSourceComesFromTheLeft) {
    fx::SoundServer server(48000, 4);
    ASSERT_TRUE(server.ready());
    const std::string path = dir.write("front.amb", sourceat(0, 48000));
    Player p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(static_cast<QCheckBox*>(p.control(iddecode))->isChecked());
    p.setrotation(90, 0, 0);
    server.record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    spin(1500);
    const auto got = stretches(server.recorded(), 4, 48000);
    ASSERT_EQ(got.size(), 1u);
    double feed[4] = {};
    for (std::size_t i = 0; i < got[0].size(); ++i) feed[i % 4] += double(got[0][i]) * got[0][i];
    const double db = 10 * std::log10((feed[0] + feed[2]) / (feed[1] + feed[3]));
    std::printf("left pair over right pair: %+.1f dB\n", db);
    EXPECT_GE(db, 10.0);
}

// A tracker sending at 100 Hz, now and then a malformed packet, while a first-order file plays
// on headphones with every core busy: the recording has no gap (also under the thread sanitizer,
// which a third-order rendering there would leave short of real time).
TEST_F(Playback, AStreamOfTrackerMessagesLeavesNoGap) {
    fx::SoundServer server(48000, 2);
    ASSERT_TRUE(server.ready());
    const std::string path = dir.write("take.amb", bformatnoise(4, 48000 * 2));
    const int port = freeport();
    Player p;
    p.m_headphones->setChecked(true);
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(p.listenosc(port, "127.0.0.1"));
    std::atomic<bool> done{false};
    std::thread tracker([&] {
        std::uint32_t x = 7;
        for (int i = 0; !done; ++i) {
            auto r = [&] { return float((x = x * 1664525u + 1013904223u) >> 8) / float(1 << 24); };
            if (i % 10 == 9)
                sendosc(port, "/ypr", {std::nanf(""), 0, 0});
            else
                sendosc(port, "/ypr", {360 * r() - 180, 180 * r() - 90, 360 * r() - 180});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    server.record();
    spin(1000);
    {
        Load load;
        EXPECT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    }
    done = true;
    tracker.join();
    spin(1500);
    const auto got = stretches(server.recorded(), 2, 48000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(gapsin(got[0], 2), 0);
    EXPECT_EQ(p.status().ringempty, 0u);
    EXPECT_GT(p.playback().tracker().accepted, 50u);
    EXPECT_GT(p.playback().tracker().rejected, 5u);
}

namespace {
// Where Debian's AmbDec presets are: KELVATON_AMBDEC_PRESETS (scripts/test unpacks them), else
// where the package installs them.
std::string presetfile(const char* name) {
    const char* env = std::getenv("KELVATON_AMBDEC_PRESETS");
    const std::string path = std::string(env ? env : "/usr/share/ambdec/presets") + "/" + name;
    return std::ifstream(path).good() ? path : std::string();
}

// Horizontal FuMa noise from one direction: first order (W X Y) or second (W X Y U V).
Bytes horizontalsource(int order, double azimuth, int frames) {
    Bytes data;
    std::uint32_t x = 4242;
    const double a = azimuth * M_PI / 180;
    const int channels = order == 1 ? 3 : 5;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(static_cast<std::int32_t>(x) >> 20) * 4;
        const double v[5] = {s / std::sqrt(2.0), s * std::cos(a), s * std::sin(a),
                             s * std::cos(2 * a), s * std::sin(2 * a)};
        for (int c = 0; c < channels; ++c)
            data.le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v[c]))));
    }
    return riff({chunk("fmt ", fx::fmtextbody(static_cast<std::uint16_t>(channels), 48000, 16, 16,
                                              0, fx::guid_bpcm)),
                 chunk("data", data)});
}
} // namespace

// Six speakers on a hexagon from Debian's presets, through a six-channel sink: a source at +90
// comes most from speaker 2 (azimuth 90), at least 6 dB above speaker 5 (azimuth -90), at first
// order through the two-band hexagon-1h0v and at second through hexagon-2h0v.
TEST_F(Playback, AHexagonPresetPutsTheSourceOnItsSpeaker) {
    fx::SoundServer server(48000, 6);
    ASSERT_TRUE(server.ready());
    for (int order : {1, 2}) {
        const std::string file =
            presetfile(order == 1 ? "hexagon-1h0v.ambdec" : "hexagon-2h0v.ambdec");
        if (file.empty()) GTEST_SKIP() << "no AmbDec presets here (KELVATON_AMBDEC_PRESETS)";
        const std::string path = dir.write("left.amb", horizontalsource(order, 90, 48000));
        Player p;
        p.start(QString::fromStdString(path));
        ASSERT_TRUE(p.usepreset(QString::fromStdString(file)))
            << p.messages.join('|').toStdString();
        ASSERT_TRUE(static_cast<QCheckBox*>(p.control(iddecode))->isChecked());
        server.record();
        spin(1000);
        ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
        spin(1500);
        const auto got = stretches(server.recorded(), 6, 48000);
        ASSERT_EQ(got.size(), 1u) << "order " << order;
        double feed[6] = {};
        for (std::size_t i = 0; i < got[0].size(); ++i)
            feed[i % 6] += double(got[0][i]) * got[0][i];
        const double db = 10 * std::log10(feed[1] / feed[4]);
        std::printf("order %d: speaker 2 over speaker 5: %+.1f dB\n", order, db);
        EXPECT_EQ(std::max_element(feed, feed + 6) - feed, 1) << "order " << order;
        EXPECT_GE(db, 6.0) << "order " << order;
        EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    }
}

// The devices: listed on the command line with the test server's among them; a device named
// that is not there, and one with fewer channels than the layout's speakers, are said before
// anything plays.
TEST_F(Playback, OutputDevicesAreListedAndChecked) {
    fx::SoundServer server(48000, 6);
    ASSERT_TRUE(server.ready());
    const std::string listing = dir.file("devices.txt");
    const std::string command =
        "'" + std::string(KELVATON_BINARY) + "' --list-devices >'" + listing + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(listing);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The test server's device, through ALSA's route to it: 32 channels.
    EXPECT_NE(all.find("default\tALSA\t32 channels\n"), std::string::npos) << all;

    // A ring of 33 speakers, each fed W alone: one more than the device has.
    std::string ring = "/version 3\n/dec/chan_mask 1\n/dec/freq_bands 1\n/dec/speakers 33\n"
                       "/dec/coeff_scale sn3d\n/speakers/{\n";
    std::string rows = "/matrix/{\norder_gain 1\n";
    for (int k = 0; k < 33; ++k) {
        ring += "add_spkr " + std::to_string(k + 1) + " 2 " + std::to_string(k * 10) + " 0\n";
        rows += "add_row 0.1\n";
    }
    const std::string many = dir.file("ring33.ambdec");
    std::ofstream(many) << ring << "/}\n" << rows << "/}\n/end\n";
    const std::string path = dir.write("left.amb", horizontalsource(1, 90, 4800));
    Player p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(p.usepreset(QString::fromStdString(many))) << p.messages.join('|').toStdString();
    p.usedevice("nowhere");
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    p.usedevice("default"); // by its name
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    EXPECT_EQ(
        p.messages,
        (QStringList{"Kelvaton: Cannot open Audio Device: no output device is named nowhere",
                     "Kelvaton: Cannot decode to 33 speakers: the output device has 32 channels"}));
    p.messages.clear();
    ASSERT_TRUE(p.usepreset({})); // the square again: plays through the device named
    ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
}

// The map while playing: a first-order source at +60 is named as the loudest direction (to a
// screen reader), the map is drawn, and Stop clears it. The frames drawn in a second are printed
// for a first-order and a 16-channel file (a figure; speed is for the benchmarks).
// KELVATON_MAP_SCREENSHOT=FILE.png keeps a picture of the window.
TEST_F(Playback, TheMapShowsWhereTheSourceIs) {
    fx::SoundServer server(48000, 4);
    ASSERT_TRUE(server.ready());
    const std::string path = dir.write("sixty.amb", sourceat(60, 48000 * 3));
    Player p;
    p.start(QString::fromStdString(path));
    p.show();
    ASSERT_TRUE(p.fieldmap()->isVisible());
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(1000);
    const int before = p.fieldmap()->frames();
    spin(1000);
    const int fps = p.fieldmap()->frames() - before;
    std::printf("first order: %d map frames in a second of playing\n", fps); // a figure, not a test
    EXPECT_GT(fps, 0);
    EXPECT_EQ(p.fieldmap()->accessibleDescription(), "loudest: azimuth 60, elevation 0");
    if (const char* shot = std::getenv("KELVATON_MAP_SCREENSHOT")) p.grab().save(shot);
    p.OnStop();
    EXPECT_TRUE(p.fieldmap()->power().empty());

    const std::string wide = dir.write("wide.amb", bformatnoise(16, 48000 * 3));
    p.cmdline = QString::fromStdString(wide);
    p.OnOpen();
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(1000);
    const int from = p.fieldmap()->frames();
    spin(1000);
    std::printf("third order: %d map frames in a second of playing\n",
                p.fieldmap()->frames() - from);
    EXPECT_GT(p.fieldmap()->frames() - from, 0);
    p.OnStop();
}
