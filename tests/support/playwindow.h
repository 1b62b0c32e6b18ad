// The window as the playback tests drive it, with what they use to compare a recording of the
// private sound server with the file: one test double and one set of helpers for every suite.
#pragma once

#include "ears.h"
#include "fixtures.h"
#include "longfiles.h"
#include "qtmain.h"
#include "readfaults.h"
#include "soundserver.h"
#include "testwindow.h"

#include "app/fieldmap.h"
#include "app/kelvatonDlg.h"
#include "app/loudnessrow.h"
#include "app/meters.h"
#include "field/ambdec.h"
#include "field/binaural.h"
#include "field/decoder.h"
#include "player/headtracker.h"
#include "player/playstate.h"
#include "session/choices.h"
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
#include <memory>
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

namespace playtest {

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
inline void spin(int ms) {
    spin(ms, [] { return false; });
}

// The file's samples as the player reads them.
inline std::vector<float> floatsof(const std::string& path) {
    int fd = sndopenfile(path.c_str(), 1, 0);
    std::vector<float> all, part(4096);
    for (int n; (n = sndreadfloats(part.data(), 4096, fd, 0)) > 0;)
        all.insert(all.end(), part.begin(), part.begin() + n);
    sndclosefile(fd);
    return all;
}

inline bool silentframe(const float* f, int channels) {
    for (int c = 0; c < channels; ++c)
        if (f[c] != 0.0f) return false;
    return true;
}

// The playbacks in a recording: the stretches of sound between silences of a tenth of a second
// or more (the tests pause longer between playbacks; a rendering's tail has shorter silences).
inline std::vector<std::vector<float>> stretches(const std::vector<float>& take, int channels,
                                                 int rate) {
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
inline int gapsin(const std::vector<float>& stretch, int channels) {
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
inline std::vector<float> trimmed(const std::vector<float>& v, int channels,
                                  std::size_t* lead = nullptr) {
    std::size_t first = 0, last = v.size() / std::size_t(channels);
    while (first < last && silentframe(&v[first * std::size_t(channels)], channels)) ++first;
    while (last > first && silentframe(&v[(last - 1) * std::size_t(channels)], channels)) --last;
    if (lead) *lead = first;
    return std::vector<float>(v.begin() + std::ptrdiff_t(first * std::size_t(channels)),
                              v.begin() + std::ptrdiff_t(last * std::size_t(channels)));
}

// The recording holds exactly the expected frames, contiguously: one stretch, nothing missing,
// nothing repeated, no silence inside.
inline ::testing::AssertionResult contiguous(const std::vector<float>& take,
                                             const std::vector<float>& expect, int channels,
                                             int rate) {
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
inline Bytes noisesamples(int n, std::uint32_t x, int shift = 0) {
    Bytes data;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        auto v = static_cast<std::int16_t>(static_cast<std::int32_t>(x) >> shift);
        data.le16(static_cast<std::uint16_t>(v == 0 ? 1 : v));
    }
    return data;
}

inline Bytes noise(int channels, int frames, std::uint32_t rate) {
    return riff({chunk("fmt ", fmtbody(1, static_cast<std::uint16_t>(channels), rate, 16)),
                 chunk("data", noisesamples(channels * frames, 2463534242u))});
}

// B-format with a strong W, so that every decoded feed is far from 0.
inline Bytes loudbformat(int frames) {
    Bytes data;
    for (int i = 0; i < frames; ++i)
        data.le16(static_cast<std::uint16_t>(20000 + i % 5000))
            .le16(static_cast<std::uint16_t>(i % 3000 - 1500))
            .le16(static_cast<std::uint16_t>(1000 - i % 2000))
            .le16(static_cast<std::uint16_t>(i));
    return riff(
        {chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)), chunk("data", data)});
}

// B-format (FuMa) noise of the given channel count, none of its samples 0.
inline Bytes bformatnoise(int channels, int frames) {
    return riff({chunk("fmt ", fx::fmtextbody(static_cast<std::uint16_t>(channels), 48000, 16, 16,
                                              0, fx::guid_bpcm)),
                 chunk("data", noisesamples(channels * frames, 88172645u, 18))});
}

// A one-band third-order preset for six speakers on a hexagon, SN3D, written to path: with one
// band and no delays its decoding is a matrix, so that what must be heard is known exactly.
inline std::string hexagonpreset(const std::string& path) {
    std::string text = "/version 3\n/dec/chan_mask ffff\n/dec/freq_bands 1\n/dec/speakers 6\n"
                       "/dec/coeff_scale sn3d\n/opt/delay_comp off\n/opt/level_comp off\n"
                       "/speakers/{\n";
    std::string rows = "/matrix/{\norder_gain 1 1 1 1\n";
    for (int s = 0; s < 6; ++s) {
        const double az = 30 + 60 * s;
        text += "add_spkr " + std::to_string(s + 1) + " 2 " + std::to_string(az) + " 0\n";
        const auto y = field::encodesn3d(az, 0);
        rows += "add_row";
        for (int k = 0; k < 16; ++k) rows.append(" ").append(std::to_string(y[std::size_t(k)] / 6));
        rows += "\n";
    }
    std::ofstream(path) << text << "/}\n" << rows << "/}\n/end\n";
    return path;
}

// The file from a frame on as a preset decodes it, the file taken as ambiX: made apart from the
// player.
inline std::vector<float> presetdecoded(const std::string& path, int channels,
                                        const std::string& preset, std::size_t from) {
    field::AmbdecPreset p;
    field::AmbdecDecoder d;
    std::string why;
    EXPECT_TRUE(field::loadambdec(preset, &p, &why)) << why;
    EXPECT_TRUE(d.configure(p, channels, field::Layout::ambix, 48000, &why)) << why;
    const auto all = floatsof(path);
    const std::size_t frames = all.size() / std::size_t(channels) - from;
    std::vector<float> out(frames * std::size_t(d.feeds()));
    d.process(all.data() + from * std::size_t(channels), int(frames), out.data());
    return out;
}

// Keeps every core busy for as long as it lives, as a build or a browser would (all but one in
// the thread sanitizer's build).
class Load {
  public:
    Load() {
        for (unsigned i = 0; i < busy(); ++i)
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
    static unsigned busy() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        // The sanitizers' builds run our code many times slower than any user's: with every core
        // busy the thread sanitizer's third-order rendering, and the address sanitizer's 64-channel
        // file, no longer keep real time. There one core is left to the player.
        return std::max(1u, std::thread::hardware_concurrency() - 1);
#else
        return std::max(2u, std::thread::hardware_concurrency());
#endif
    }
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> sink{0};
    std::vector<std::thread> threads;
};

// What a playback of the file from a frame on must sound like, made apart from the player: the
// samples, decoded on the square, or rendered for headphones by a renderer of its own.
inline std::vector<float> expected(const std::string& path, int channels, bool decode,
                                   bool headphones, std::size_t from) {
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

class Playback : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no pulseaudio here";
        std::lock_guard<std::mutex> hold(tracelock);
        traced.clear();
    }
    // A private sound server of this rate and channel count, in place of any before it: the
    // default output of the audio library, whose monitor server->record() records.
    bool serve(int rate, int channels) {
        server.reset();
        server = std::make_unique<fx::SoundServer>(rate, channels);
        return server->ready();
    }
    bool playtoend(TestWindow& p) {
        p.OnPlay();
        // A normalised Play plays once its scan of the file is done.
        spin(60000, [&] { return !p.core().waiting(); });
        const bool ok =
            p.playing() && spin(30000, [&] { return !p.playing() && p.enabled(idplay); });
        if (!ok && server) {
            if (const auto why = server->died(); !why.empty()) ADD_FAILURE() << why;
        }
        return ok;
    }
    // Plays the window's file to its end while recording: the one stretch of sound heard (empty,
    // and failed, when it was not one).
    std::vector<float> recordtoend(TestWindow& p, int channels, int rate = 48000) {
        server->record();
        spin(1000);
        EXPECT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
        spin(1500);
        const auto got = stretches(server->recorded(), channels, rate);
        EXPECT_EQ(got.size(), 1u);
        return got.size() == 1 ? got[0] : std::vector<float>{};
    }
    fx::TempDir dir;
    std::unique_ptr<fx::SoundServer> server;
};

} // namespace playtest
