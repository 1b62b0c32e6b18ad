// The decoder, and the audio callback and refills driven by hand, one buffer period at a time.
#include "../fixtures.h"

#include "player/ambisonics.h"
#include "player/decoder.h"
#include "player/engine.h"
#include "player/meter.h"
#include "player/playback.h"
#include "sfsys/sfsys.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using fx::Bytes;
using fx::chunk;
using fx::fmtbody;
using fx::riff;

TEST(SquareDecode, FixedGains) {
    const float third = static_cast<float>(0.3333), side = static_cast<float>(0.3333 * 0.707);
    struct Case {
        std::array<float, 4> in, out;
    } cases[] = {
        {{1, 0, 0, 0}, {third, third, third, third}},
        {{0, 1, 0, 0}, {side, side, -side, -side}},
        {{0, 0, 1, 0}, {side, -side, side, -side}},
        {{1, 1, 1, 0}, {0.8045862f, third, third, -0.1379862f}},
        {{1, 1, 1, 1e30f}, {0.8045862f, third, third, -0.1379862f}},
        {{0, 0, 0, -7}, {0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        auto frame = c.in;
        squaredecode(frame.data(), 1);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(frame[i], c.out[i]) << i;
    }
    // exactly the double-precision results, rounded once
    std::array<float, 4> f = {1, 1, 1, 0};
    squaredecode(f.data(), 1);
    const double x = 0.707, k = 0.3333;
    EXPECT_EQ(f[0], static_cast<float>(k * ((x + x) + 1)));
    EXPECT_EQ(f[3], static_cast<float>(k * ((1 - x) - x)));

    std::array<float, 8> two = {0.5f, -0.25f, 0.125f, 3, 0.5f, -0.25f, 0.125f, 3};
    squaredecode(two.data(), 2);
    EXPECT_EQ(std::vector<float>(two.begin(), two.begin() + 4),
              std::vector<float>(two.begin() + 4, two.end()));
    auto once = two;
    squaredecode(two.data(), 0); // nothing
    squaredecode(two.data(), -3);
    EXPECT_EQ(two, once);
}

namespace {

// The player's state over one open file, driven without a device.
class Engine : public ::testing::Test {
  protected:
    void open(const Bytes& file, int channels) {
        path = dir.write("t.wav", file);
        state.sndfd = sndopenfile(path.c_str(), 1, 0);
        ASSERT_GE(state.sndfd, 4000) << sferrstr();
        ASSERT_EQ(sndreadheader(state.sndfd, &state.props), 1);
        ASSERT_EQ(state.props.channels, channels);
        samples.assign(std::size_t(channels) * playframes, 0.0f);
        buffer.samples = samples.data();
        state.playbuf = &buffer;
        play();
    }
    // What Play does to the shared state.
    void play() {
        playprepare(&state);
        playbegin(&state, &event, 2);
        playmail = &mail;
    }
    void TearDown() override {
        playing = 0;
        waveOutEvent = nullptr;
        playmail = nullptr;
        if (state.sndfd >= 0) sndclosefile(state.sndfd);
    }
    // One callback; returns its result and leaves its output in out.
    int period() {
        out.assign(std::size_t(state.props.channels) * playframes, 99.0f);
        return playcallback(nullptr, out.data(), playframes, nullptr, 0, &state);
    }
    std::uint32_t lastpos() {
        bool haspos, hasdone;
        std::uint32_t pos = 0, which;
        mail.take(&haspos, &pos, &hasdone, &which);
        return haspos ? pos : 0xFFFFFFFF;
    }

    fx::TempDir dir;
    std::string path;
    PlayerState state;
    PlayBuffer buffer;
    std::vector<float> samples, out;
    RefillEvent event;
    WindowMail mail;
};

bool silent(const std::vector<float>& v, std::size_t from = 0) {
    for (std::size_t i = from; i < v.size(); ++i)
        if (v[i] != 0.0f) return false;
    return true;
}

// A 16-bit file whose sample i holds i + 1 (never 0).
Bytes counting(int channels, int frames) {
    Bytes data;
    for (int i = 0; i < channels * frames; ++i)
        data.le16(static_cast<std::uint16_t>(i % 30000 + 1));
    return riff({chunk("fmt ", fmtbody(1, static_cast<std::uint16_t>(channels), 44100, 16)),
                 chunk("data", data)});
}

float sample(int i) { return static_cast<float>((i % 30000 + 1) / 32767.0); }

} // namespace

TEST_F(Engine, ShortFileSilenceFramesTwoSilentBuffersThenTheEnd) {
    open(counting(2, 1000), 2);
    EXPECT_EQ(period(), paContinue);
    EXPECT_TRUE(silent(out)); // the zeroed buffer, 4096 frames that count
    EXPECT_EQ(lastpos(), 0u);
    EXPECT_EQ(state.playpos, 4096u);
    EXPECT_EQ(buffer.refill, 1);

    ASSERT_TRUE(playrefill(&state));
    EXPECT_EQ(buffer.framesize, 1000);
    EXPECT_EQ(period(), paContinue);
    EXPECT_EQ(lastpos(), 4096u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], sample(i)) << i;
    EXPECT_TRUE(silent(out, 2000));
    EXPECT_EQ(state.playpos, 5096u);

    for (int tail = 0; tail < 2; ++tail) {
        ASSERT_TRUE(playrefill(&state));
        EXPECT_EQ(buffer.framesize, 4096);
        EXPECT_EQ(period(), paContinue);
        EXPECT_TRUE(silent(out));
    }
    ASSERT_TRUE(playrefill(&state));
    EXPECT_EQ(buffer.framesize, 0);
    EXPECT_EQ(period(), paComplete);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(state.buffers_played, 5);
    EXPECT_EQ(state.buffers_to_play, 4);
}

TEST_F(Engine, AnUnfinishedRefillGivesSilenceNeverTheSameBlockTwice) {
    open(counting(1, 3 * 4096), 1);
    period();
    ASSERT_TRUE(playrefill(&state));
    period();
    EXPECT_EQ(out[0], sample(0));
    // no refill before the next period: silence, no position report, nothing counted
    std::uint32_t pos = state.playpos;
    EXPECT_EQ(period(), paContinue);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(state.playpos, pos);
    ASSERT_TRUE(playrefill(&state));
    period();
    EXPECT_EQ(out[0], sample(4096));
}

// Between Stop and the stream's end the device may still drain what the callback leaves.
TEST_F(Engine, StoppedCallbackWritesSilence) {
    open(counting(2, 100), 2);
    playing = 0;
    EXPECT_EQ(period(), paContinue);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(buffer.refill, 0);
    EXPECT_EQ(state.playpos, 0u);
}

TEST_F(Engine, ResumeAfterStopPlaysTheNextBlock) {
    open(counting(1, 5 * 4096), 1);
    period();
    playrefill(&state);
    period();           // block 0
    playrefill(&state); // block 1 waits in the buffer
    playing = 0;        // Stop
    play();             // Play again
    period();
    EXPECT_EQ(out[0], sample(4096));
    EXPECT_EQ(out[4095], sample(2 * 4096 - 1));
}

TEST_F(Engine, DecodesOnlyFourChannelsWithDecodeSet) {
    Bytes data;
    for (int i = 0; i < 4096; ++i) data.le16(16384).le16(8192).le16(4096).le16(100);
    open(riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)),
               chunk("data", data)}),
         4);
    std::array<float, 4> expect = {float(16384 / 32767.0), float(8192 / 32767.0),
                                   float(4096 / 32767.0), float(100 / 32767.0)};
    period();
    playrefill(&state);
    state.decode = false;
    period();
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4),
              std::vector<float>(expect.begin(), expect.end()));

    sndsetpos(state.sndfd, 0, 0);
    playrefill(&state);
    state.decode = true;
    period();
    squaredecode(expect.data(), 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4),
              std::vector<float>(expect.begin(), expect.end()));
    EXPECT_EQ(std::vector<float>(out.end() - 4, out.end()),
              std::vector<float>(expect.begin(), expect.end()));
}

TEST_F(Engine, TwoChannelsAreNeverDecoded) {
    open(counting(2, 4096), 2);
    state.decode = true;
    period();
    playrefill(&state);
    period();
    EXPECT_EQ(out[0], sample(0));
    EXPECT_EQ(out[3], sample(3));
}

TEST_F(Engine, ReadingThreadRefillsOnEachSignalAndEnds) {
    open(counting(2, 3 * 4096), 2);
    {
        ReadThread reader(&state, &event);
        reader.release();
        int complete = 0, periods = 0;
        std::vector<float> heard;
        while (!complete && periods < 100) {
            // wait until the reader has done what the last period asked for
            while (buffer.refill.load() != 0) std::this_thread::yield();
            complete = period() == paComplete;
            ++periods;
            heard.insert(heard.end(), out.begin(), out.begin() + std::size_t(buffer.framesize) * 2);
        }
        EXPECT_EQ(periods, 7); // silence, 3 blocks, 2 silent, the empty one
        for (int i = 0; i < 3 * 4096 * 2; ++i) ASSERT_EQ(heard[4096 * 2 + i], sample(i)) << i;
        reader.end();
    }
    // ended while waiting for a signal that never comes
    ReadThread idle(&state, &event);
    idle.release();
    idle.end();
    // and while still held
    ReadThread held(&state, &event);
}

namespace {
std::atomic<int> readerrors{0};
void counterrors(const char* text) {
    if (std::string(text) == " readthread: File Read Error") ++readerrors;
}
} // namespace

TEST_F(Engine, AfterAReadErrorTheCallbackPlaysSilence) {
    open(counting(2, 4096), 2);
    period();
    sndclosefile(state.sndfd); // every read fails from now on
    state.sndfd = -1;
    playtrace = counterrors;
    {
        ReadThread reader(&state, &event);
        reader.release();
        for (int i = 0; i < 5000 && readerrors == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reader.end();
    }
    playtrace = nullptr;
    EXPECT_EQ(readerrors, 1);
    EXPECT_EQ(buffer.refill, 1);
    EXPECT_EQ(period(), paContinue);
    EXPECT_TRUE(silent(out));
}

// A block already delivered (decoded in place) must never be heard again after a failed refill:
// the next Play first plays silence, then the block the failed refill should have brought.
TEST_F(Engine, AFailedRefillNeverRepeatsOrRedecodesTheLastBlock) {
    Bytes data;
    for (int i = 0; i < 3 * 4096; ++i)
        for (int c = 0; c < 4; ++c) data.le16(static_cast<std::uint16_t>(i % 20000 + 1 + c));
    open(riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)),
               chunk("data", data)}),
         4);
    state.decode = true;
    period();
    ASSERT_TRUE(playrefill(&state));
    period(); // block 0, decoded
    // A read error of the file reads as the end of the data; a refill fails outright only when
    // the descriptor does.
    const int sndfd = state.sndfd;
    state.sndfd = 4999;
    EXPECT_FALSE(playrefill(&state));
    state.sndfd = sndfd;
    EXPECT_EQ(buffer.refill, 1);
    EXPECT_TRUE(silent(samples));

    playing = 0; // Stop, then Play
    play();
    period();
    EXPECT_TRUE(silent(out));
    ASSERT_TRUE(playrefill(&state));
    period();
    std::array<float, 4> expect;
    for (int c = 0; c < 4; ++c) expect[c] = static_cast<float>((4096 + 1 + c) / 32767.0);
    squaredecode(expect.data(), 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4),
              std::vector<float>(expect.begin(), expect.end()));
}

// The meters' levels: the largest magnitude per channel, for every channel count the strip takes
// (runs of whole frames, and a frame at a time for very many channels) and short blocks.
TEST(ChannelPeaks, LargestMagnitudeOfEachChannel) {
    std::uint32_t x = 7;
    for (int channels : {1, 2, 3, 4, 6, 7, 16, 63, 64, 65, 100}) {
        for (int frames : {0, 1, 5, 4096}) {
            std::vector<float> samples(std::size_t(channels) * std::size_t(frames));
            for (float& s : samples)
                s = float(int((x = x * 1664525u + 1013904223u) >> 8) - (1 << 23)) / float(1 << 23);
            std::vector<float> expect(std::size_t(channels), 0.0f),
                got(std::size_t(channels), -1.0f);
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    expect[std::size_t(c)] = std::max(
                        expect[std::size_t(c)], std::fabs(samples[std::size_t(f * channels + c)]));
            channelpeaks(samples.data(), frames, channels, got.data());
            EXPECT_EQ(got, expect) << channels << " channels, " << frames << " frames";
        }
    }
}

// A first-order ambiX file takes the square decoder once converted to its convention.
TEST_F(Engine, AmbixDecodesAfterConversion) {
    Bytes data; // ACN order: W, Y, Z, X
    for (int i = 0; i < 4096; ++i) data.le16(16384).le16(4096).le16(100).le16(8192);
    open(riff({chunk("fmt ", fmtbody(1, 4, 48000, 16)), chunk("data", data)}), 4);
    period();
    playrefill(&state);
    state.decode = true;
    state.ambix = true;
    period();
    std::array<float, 4> expect = {float(16384 / 32767.0), float(4096 / 32767.0),
                                   float(100 / 32767.0), float(8192 / 32767.0)};
    ambixtofuma1(expect.data(), 1);
    squaredecode(expect.data(), 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4),
              std::vector<float>(expect.begin(), expect.end()));
    state.ambix = false;
}
