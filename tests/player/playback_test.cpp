// Playing through the real audio library into a private sound server, recorded and compared with
// the file sample for sample.
#include "../fixtures.h"
#include "../qtmain.h"
#include "soundserver.h"

#include "app/kelvatonDlg.h"
#include "app/meters.h"
#include "player/binaural.h"
#include "player/decoder.h"
#include "sfsys/osbind.h"
#include "snd/sndint.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QThread>

#include <cmath>
#include <mutex>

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
    int slider() const { return static_cast<QSlider*>(control(1000))->value(); }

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

// The recording without its frames of silence.
std::vector<float> heard(const std::vector<float>& take, int channels) {
    std::vector<float> out;
    for (std::size_t f = 0; f + channels <= take.size(); f += channels) {
        bool silent = true;
        for (int c = 0; c < channels; ++c) silent = silent && take[f + c] == 0.0f;
        if (!silent) out.insert(out.end(), take.begin() + f, take.begin() + f + channels);
    }
    return out;
}

// A 16-bit file of pseudo-random samples, none of them 0.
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

// What a playback stopped after delivering `delivered` frames and then played to the end leaves
// in a two-channel recording: the first playback's frames (Stop may cut the end of what was still
// queued), then, with nothing repeated, the frames from the block after the last one delivered,
// frame (delivered - 4096), as the first buffer of a playback is the silent one.
::testing::AssertionResult resumedafter(const std::vector<float>& got,
                                        const std::vector<float>& expect, std::uint32_t delivered) {
    const std::size_t resume = (delivered - 4096) * 2;
    if (got.size() < expect.size() - resume)
        return ::testing::AssertionFailure() << "too little: " << got.size() << " samples";
    const std::size_t first = got.size() - (expect.size() - resume);
    if (first > resume) return ::testing::AssertionFailure() << "repeated: " << first - resume;
    if (!std::equal(got.begin() + std::ptrdiff_t(first), got.end(),
                    expect.begin() + std::ptrdiff_t(resume)))
        return ::testing::AssertionFailure() << "the second playback differs";
    if (!std::equal(got.begin(), got.begin() + std::ptrdiff_t(first), expect.begin()))
        return ::testing::AssertionFailure() << "the first playback differs";
    return ::testing::AssertionSuccess();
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
        if (!playing) return false;
        return spin(30000, [&] { return !playing && p.enabled(1002); });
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
    ASSERT_GE(p.state.sndfd, 4000);
    server.record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    spin(300);
    EXPECT_EQ(p.slider(), 0);
    for (int id : {1001, 1002, 1018}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_FALSE(p.enabled(1016)); // two channels: no decoding
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
    spin(1500);
    auto take = server.recorded();
    EXPECT_EQ(heard(take, 2), floatsof(path));
    EXPECT_EQ(sndgetpos(p.state.sndfd), 0); // rewound
    std::lock_guard<std::mutex> hold(tracelock);
    EXPECT_TRUE(traced.contains("\npaStreamDone callback"));
}

TEST_F(Playback, BFormatPlaysDecoded) {
    fx::SoundServer server(48000, 4);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("field.amb", loudbformat(20000));
    Player p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(static_cast<QCheckBox*>(p.control(1016))->isChecked());
    server.record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.messages.join('|').toStdString();
    EXPECT_TRUE(p.enabled(1016));
    spin(1500);
    auto expect = floatsof(path);
    squaredecode(expect.data(), static_cast<int>(expect.size() / 4));
    EXPECT_EQ(heard(server.recorded(), 4), expect);
}

TEST_F(Playback, StopKeepsThePlaceAndPlayGoesOnWithTheNextBlock) {
    fx::SoundServer server(44100, 2);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("long.wav", noise(2, 44100 * 3, 44100));
    Player p;
    p.start(QString::fromStdString(path));
    server.record();
    spin(1000);
    p.OnPlay();
    ASSERT_TRUE(playing);
    spin(1200);
    p.OnStop();
    EXPECT_FALSE(playing);
    spin(500);
    EXPECT_TRUE(p.enabled(1001) && p.enabled(1002) && p.enabled(1018));
    std::uint32_t delivered = p.state.playpos;
    ASSERT_GT(delivered, 4096u);
    ASSERT_TRUE(playtoend(p));
    spin(1500);
    {
        std::lock_guard<std::mutex> hold(tracelock);
        EXPECT_TRUE(
            traced.contains(QString::asprintf("\nPlay: starting at frame %u\n", delivered)));
    }
    auto file = floatsof(path);
    auto got = heard(server.recorded(), 2);
    EXPECT_TRUE(resumedafter(got, file, delivered));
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
        ASSERT_TRUE(playing) << i << p.messages.join('|').toStdString();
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
    ASSERT_TRUE(playing);
    spin(600);
    HoldDone hold;
    p.installEventFilter(&hold);
    p.OnStop();
    spin(500, [&] { return !hold.held.isEmpty(); });
    p.removeEventFilter(&hold);
    ASSERT_EQ(hold.held.size(), 1);
    const std::uint32_t kept = p.state.playpos;
    ASSERT_GT(kept, 0u);

    p.OnPlay();
    ASSERT_TRUE(playing);
    for (quint32 which : hold.held)
        QCoreApplication::postEvent(&p, new PostedMessage(WM_PLAYBACK_DONE, which));
    spin(400);
    EXPECT_TRUE(playing);
    EXPECT_FALSE(p.enabled(1002));
    EXPECT_GT(p.state.playpos.load(), kept); // went on from where Stop left it, not rewound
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
    ASSERT_TRUE(p.enabled(1016));
    p.OnPlay();
    spin(300);
    EXPECT_EQ(p.messages, QStringList{"Kelvaton: Cannot start Audio Device"});
    EXPECT_FALSE(playing);
    for (int id : {1001, 1002, 1016, 1018}) EXPECT_TRUE(p.enabled(id)) << id;
    EXPECT_EQ(p.stream, nullptr);
}

TEST_F(Playback, PlayWithoutAFileSaysSo) {
    Player p;
    p.OnInitDialog();
    p.OnPlay();
    EXPECT_FALSE(playing);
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
    ASSERT_TRUE(playing);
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
    ASSERT_TRUE(spin(30000, [&] { return !playing && p.enabled(1002); }));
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

// The file as the renderer renders it when nothing comes between: each block of the file, then
// silence for the tail; its frames that are not silent.
std::vector<float> renderedoffline(const std::string& path, int channels) {
    BinauralRenderer r;
    std::string why;
    EXPECT_TRUE(r.configure(channels, false, 48000, defaulthrtf, 4096, &why)) << why;
    int fd = sndopenfile(path.c_str(), 1, 0);
    std::vector<float> in(std::size_t(4096) * std::size_t(channels)), ears(2 * 4096), all;
    for (int n; (n = sndreadfloats(in.data(), 4096 * channels, fd, 0)) > 0;) {
        r.render(in.data(), n / channels, ears.data());
        all.insert(all.end(), ears.begin(), ears.end());
    }
    sndclosefile(fd);
    std::fill(in.begin(), in.end(), 0.0f);
    for (int tail = 0; tail < 2; ++tail) {
        r.render(in.data(), 4096, ears.data());
        all.insert(all.end(), ears.begin(), ears.end());
    }
    return heard(all, 2);
}
} // namespace

// On headphones a B-format file of first and of third order arrives as the renderer renders it
// offline, every frame in order with the tail, also when Stop and Play come in the middle.
TEST_F(Playback, HeadphonesHearTheRenderingWholeAndInOrder) {
    fx::SoundServer server(48000, 2);
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* name;
        int channels, frames;
        bool stopinbetween;
    } cases[] = {{"first.amb", 4, 30000, false},
                 {"third.amb", 16, 30000, false},
                 {"long.amb", 4, 48000 * 3, true}};
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, bformatnoise(c.channels, c.frames));
        Player p;
        p.start(QString::fromStdString(path));
        p.m_headphones->setChecked(true);
        server.record();
        spin(1000);
        std::uint32_t delivered = 0;
        if (c.stopinbetween) {
            p.OnPlay();
            ASSERT_TRUE(playing) << p.messages.join('|').toStdString();
            spin(1200);
            p.OnStop();
            delivered = p.state.playpos;
            ASSERT_GT(delivered, 4096u);
            spin(300);
        }
        ASSERT_TRUE(playtoend(p)) << c.name << ": " << p.messages.join('|').toStdString();
        spin(1500);
        const auto got = heard(server.recorded(), 2), offline = renderedoffline(path, c.channels);
        EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
        if (!c.stopinbetween) {
            EXPECT_EQ(got, offline) << c.name;
            continue;
        }
        EXPECT_TRUE(resumedafter(got, offline, delivered)) << c.name;
    }
}

TEST_F(Playback, ManyPlayStopCyclesOnHeadphones) {
    fx::SoundServer server(48000, 2);
    ASSERT_TRUE(server.ready());
    std::string path = dir.write("cycles.amb", bformatnoise(4, 48000));
    Player p;
    p.start(QString::fromStdString(path));
    p.m_headphones->setChecked(true);
    for (int i = 0; i < 200; ++i) {
        p.OnPlay();
        ASSERT_TRUE(playing) << i << p.messages.join('|').toStdString();
        spin(i % 10);
        p.OnStop();
        spin(2);
    }
    ASSERT_TRUE(playtoend(p));
    EXPECT_TRUE(p.messages.isEmpty()) << p.messages.join('|').toStdString();
}
