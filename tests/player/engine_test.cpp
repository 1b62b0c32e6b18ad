// The decoder, and the audio callback and refills driven by hand, one buffer period at a time.
#include "fixtures.h"

#include "field/ambisonics.h"
#include "field/binaural.h"
#include "field/decoder.h"
#include "field/meter.h"
#include "field/rotation.h"
#include "player/engine.h"
#include "player/orientation.h"
#include "readfaults.h"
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
        field::squaredecode(frame.data(), 1);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(frame[i], c.out[i]) << i;
    }
    // exactly the double-precision results, rounded once
    std::array<float, 4> f = {1, 1, 1, 0};
    field::squaredecode(f.data(), 1);
    const double x = 0.707, k = 0.3333;
    EXPECT_EQ(f[0], static_cast<float>(k * ((x + x) + 1)));
    EXPECT_EQ(f[3], static_cast<float>(k * ((1 - x) - x)));

    std::array<float, 8> two = {0.5f, -0.25f, 0.125f, 3, 0.5f, -0.25f, 0.125f, 3};
    field::squaredecode(two.data(), 2);
    EXPECT_EQ(std::vector<float>(two.begin(), two.begin() + 4),
              std::vector<float>(two.begin() + 4, two.end()));
    auto once = two;
    field::squaredecode(two.data(), 0); // nothing
    field::squaredecode(two.data(), -3);
    EXPECT_EQ(two, once);
}

namespace {

// The player's state over one open file, driven without a device: each period() is one call of
// the audio callback, and the ring is filled by hand or by a reading thread.
class Engine : public ::testing::Test {
  protected:
    void open(const Bytes& file, int channels) {
        path = dir.write("t.wav", file);
        const int fd = sndopenfile(path.c_str(), 1, 0);
        ASSERT_GE(fd, 4000) << sferrstr();
        SndProps props{};
        ASSERT_EQ(sndreadheader(fd, &props), 1);
        ASSERT_EQ(props.channels, channels);
        storage.assign(std::size_t(channels) * player::playframes *
                           std::size_t(player::playslots(props.samplerate, channels)),
                       0.0f);
        state.playbuf = &buffer;
        player::playsetfile(&state, fd, props, storage.data());
        mail.setchannels(channels);
    }
    // What Play does to the shared state; fill: the ring filled before the first period.
    bool play(bool fill = true) {
        state.mail = &mail;
        player::playprepare(&state);
        player::playbegin(&state, &event, 2);
        return !fill || player::playfill(&state);
    }
    // What Stop does once the stream has stopped, with no clock: all delivered was heard.
    void stop() {
        player::playend();
        ASSERT_TRUE(player::playdrop(&state, player::playheard(&state, -1)));
    }
    void TearDown() override {
        player::playend();
        if (state.sndfd >= 0) sndclosefile(state.sndfd);
    }
    // One callback; returns its result and leaves its output in out.
    int period(const PaStreamCallbackTimeInfo* time = nullptr, int frames = player::playframes) {
        out.assign(std::size_t(player::outputchannels(&state)) * std::size_t(frames), 99.0f);
        return player::playcallback(nullptr, out.data(), unsigned(frames), time, 0, &state);
    }
    std::uint32_t lastpos() {
        const player::PlayMail m = mail.collect();
        return m.haspos ? m.pos : 0xFFFFFFFF;
    }

    fx::TempDir dir;
    std::string path;
    player::PlayerState state;
    player::PlayBuffer buffer;
    std::vector<float> storage, out;
    player::RefillEvent event;
    player::WindowMail mail;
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

// A 16-bit mono file whose sample i holds 20001 + i % 10000: told apart from counting's.
Bytes other(int frames) {
    Bytes data;
    for (int i = 0; i < frames; ++i) data.le16(static_cast<std::uint16_t>(20001 + i % 10000));
    return riff({chunk("fmt ", fmtbody(1, 1, 44100, 16)), chunk("data", data)});
}
float othersample(int i) { return static_cast<float>((20001 + i % 10000) / 32767.0); }

} // namespace

TEST_F(Engine, ShortFileIsItsFramesThenTwoSilentBuffersThenTheEnd) {
    open(counting(2, 1000), 2);
    ASSERT_TRUE(play());
    EXPECT_EQ(buffer.ready(), 4u); // the block, two silent ones, the empty one
    EXPECT_EQ(period(), paContinue);
    EXPECT_EQ(lastpos(), 0u); // the first block heard is the file's first
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[std::size_t(i)], sample(i)) << i;
    EXPECT_TRUE(silent(out, 2000));
    for (int tail = 0; tail < 2; ++tail) {
        EXPECT_EQ(period(), paContinue);
        EXPECT_TRUE(silent(out));
        EXPECT_EQ(lastpos(), 1000u); // past the file's frames: the slider's right end
    }
    EXPECT_EQ(period(), paComplete);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(state.buffers_played, 4);
    EXPECT_EQ(state.buffers_to_play, 4);
    EXPECT_EQ(state.ringempty, 0u);
}

// With a reading thread keeping the ring full, every frame of a file several rings long comes
// out once and in order; the thread ends whether it waits, works or was never let run.
TEST_F(Engine, ReadingThreadKeepsTheRingFullAndEveryFrameComesOnce) {
    const int frames = 30 * player::playframes + 123;
    open(counting(2, frames), 2);
    ASSERT_TRUE(play());
    {
        player::ReadThread reader(&state, &event);
        reader.release();
        std::vector<float> heard;
        int periods = 0, complete = 0;
        while (!complete && periods < 100) {
            // A device waits for the next period; here, for the reader to have caught up.
            for (int i = 0; i < 5000 && buffer.ready() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::int32_t framesize = buffer.ready() ? buffer.front().framesize : 0;
            complete = period() == paComplete;
            ++periods;
            heard.insert(heard.end(), out.begin(), out.begin() + std::size_t(framesize) * 2);
        }
        EXPECT_EQ(periods, 31 + 2 + 1);
        ASSERT_EQ(heard.size(), std::size_t(frames + 2 * player::playframes) * 2);
        for (int i = 0; i < frames * 2; ++i) ASSERT_EQ(heard[std::size_t(i)], sample(i)) << i;
        EXPECT_EQ(state.ringempty, 0u);
        reader.end();
    }
    player::ReadThread idle(&state, &event); // ended while waiting for a signal that never comes
    idle.release();
    idle.end();
    player::ReadThread held(&state, &event); // and while still held
}

// A period with nothing read ahead is silent and counted, and the next block is the one after
// the last delivered: nothing skipped, nothing repeated.
TEST_F(Engine, AnEmptyRingIsCountedAndSkipsNothing) {
    open(counting(1, 3 * 4096), 1);
    ASSERT_TRUE(play(false));
    ASSERT_TRUE(player::playrefill(&state));
    period();
    EXPECT_EQ(out[0], sample(0));
    EXPECT_EQ(state.playpos, 0u);
    EXPECT_EQ(period(), paContinue);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(state.ringempty, 1u);
    EXPECT_EQ(lastpos(), 0u); // still the block heard last
    ASSERT_TRUE(player::playrefill(&state));
    period();
    EXPECT_EQ(out[0], sample(4096));
    EXPECT_EQ(state.playpos, 4096u);
}

// Between Stop and the stream's end the device may still drain what the callback leaves.
TEST_F(Engine, StoppedCallbackWritesSilence) {
    open(counting(2, 100), 2);
    ASSERT_TRUE(play());
    player::playend();
    EXPECT_EQ(period(), paContinue);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(buffer.taken, 0u);
}

namespace {
// Four channels of B-format, frame i holding distinct values that are never 0.
Bytes fourchannels(int frames, bool bformat) {
    Bytes data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 4; ++c)
            data.le16(static_cast<std::uint16_t>((c == 0 ? 12000 : 0) + (i * 4 + c) % 3000 + 1));
    return riff({chunk("fmt ", bformat ? fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)
                                       : fmtbody(1, 4, 48000, 16)),
                 chunk("data", data)});
}
} // namespace

// Stop with the short last block of the file read ahead or not yet read: the next Play gives
// exactly that block, as the output of the playback's kind, then silence (for headphones, the
// rendering's tail), then the end. A block in the ring is never decoded in place.
TEST_F(Engine, StopBeforeAShortLastBlockThenPlayGivesExactlyThatBlock) {
    enum Kind { plain, decode, ambixdecode, headphones };
    const int frames = 4096 + 1000;
    for (Kind kind : {plain, decode, ambixdecode, headphones}) {
        for (bool readahead : {true, false}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", read ahead " << readahead);
            open(fourchannels(frames, kind != ambixdecode), 4);
            field::BinauralRenderer renderer;
            std::string why;
            if (kind == headphones) {
                ASSERT_TRUE(renderer.configure(4, false, 48000, field::defaulthrtf,
                                               player::playframes, &why));
                state.binaural = &renderer;
            }
            state.decode = kind == decode || kind == ambixdecode;
            state.ambix = kind == ambixdecode;
            ASSERT_TRUE(play(readahead));
            if (!readahead) {
                ASSERT_TRUE(player::playrefill(&state));
            }
            EXPECT_EQ(buffer.ready(), readahead ? 5u : 1u); // to the end, or the first block
            period();                                       // the first block
            stop();
            EXPECT_EQ(state.playpos, 4096u);
            EXPECT_EQ(sndgetpos(state.sndfd), 4096 * 4);

            // What the short block must sound like, made apart from the player.
            std::vector<float> block(4 * player::playframes, 0.0f), expect;
            const player::PlaySlot& first = buffer.blocks[0];
            ASSERT_TRUE(play());
            std::copy(first.samples, first.samples + 4 * 1000, block.begin());
            const std::vector<float> read(block);
            if (kind == headphones) {
                field::BinauralRenderer offline;
                ASSERT_TRUE(offline.configure(4, false, 48000, field::defaulthrtf,
                                              player::playframes, &why));
                std::vector<float> ears(2 * player::playframes);
                offline.render(block.data(), 1000, ears.data());
                expect = ears;
                std::fill(block.begin(), block.end(), 0.0f);
                for (int tail = 0; tail < 2; ++tail) {
                    offline.render(block.data(), player::playframes, ears.data());
                    expect.insert(expect.end(), ears.begin(), ears.end());
                }
            } else {
                if (kind == ambixdecode) field::firstorderambixtofuma(block.data(), 1000);
                if (kind != plain) field::squaredecode(block.data(), 1000);
                expect = block;
                expect.resize(expect.size() * 3, 0.0f);
            }
            std::vector<float> got;
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(period(), paContinue);
                got.insert(got.end(), out.begin(), out.end());
            }
            EXPECT_EQ(got, expect);
            EXPECT_TRUE(std::equal(read.begin(), read.begin() + 4 * 1000, first.samples))
                << "the slot was changed";
            EXPECT_EQ(period(), paComplete);
            EXPECT_EQ(lastpos(), unsigned(frames));
            TearDown();
            state.binaural = nullptr;
            state.decode = state.ambix = false;
        }
    }
}

// A read error mid-file: what was read before it plays, then the window is told once, and the
// place kept is where the error struck; the ring's periods after it are not counted as
// underruns.
TEST_F(Engine, AReadErrorPlaysWhatWasReadThenTellsTheWindowOnce) {
    open(counting(2, 5 * 4096), 2);
    fx::ReadFaults faults;
    const std::int64_t datastart = 12 + 8 + 16 + 8; // RIFF header, fmt chunk, data header
    faults.failfrom = datastart + 2 * 4096 * 4;     // the third block's bytes
    {
        fx::UseFiles use(&faults);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(play());
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(state.readfailed);
    EXPECT_STREQ(state.reader.readerror, "Read error");
    EXPECT_EQ(buffer.ready(), 2u);
    for (int block = 0; block < 2; ++block) {
        period();
        EXPECT_EQ(out[0], sample(block * 4096 * 2));
        EXPECT_FALSE(mail.collect().hasfailed);
    }
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(period(), paContinue);
        EXPECT_TRUE(silent(out));
        EXPECT_EQ(mail.collect().hasfailed, p == 0);
    }
    EXPECT_EQ(state.ringempty, 0u);
    stop();
    EXPECT_EQ(state.playpos, 2u * 4096);
    ASSERT_TRUE(play()); // the disk is well again: on from there
    period();
    EXPECT_EQ(out[0], sample(2 * 4096 * 2));
}

// Through the stream's clock the reports follow the block being heard, not the one handed over,
// and Stop finds the first frame not heard to the frame.
namespace {
double clocknow = 0;
double fakeclock() { return clocknow; }
} // namespace

// With the device's timing the reports follow the block being heard, not the one handed over,
// and Stop finds the first frame not heard to the frame.
TEST_F(Engine, ThePositionFollowsWhatIsHeard) {
    open(counting(1, 20 * 4096), 1);
    state.clock = fakeclock;
    ASSERT_TRUE(play());
    const double period_s = 4096.0 / 44100, latency = 0.1;
    PaStreamCallbackTimeInfo t{};
    std::vector<std::uint32_t> reports;
    // Three periods at once as the device starts, then one a period; the device's clock runs
    // 1000 s apart from the player's.
    const double calls[] = {0.0, 0.001, 0.002, period_s, 2 * period_s, 3 * period_s};
    for (int i = 0; i < 6; ++i) {
        clocknow = 10.0 + calls[i];
        t.currentTime = 1000 + clocknow;
        t.outputBufferDacTime = 1000 + 10.0 + latency + i * period_s;
        period(&t);
        reports.push_back(lastpos());
    }
    // Heard from 10.1 s on, block 0 until one period later, and so on: handed over, the sixth
    // report would say 5 x 4096.
    EXPECT_EQ(reports, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 4096}));
    struct Case {
        double now;
        std::int64_t heard;
    } cases[] = {{10.05, 0},
                 {10.1, 0},
                 {10.1 + 0.5 * period_s, 2048},
                 {10.1 + period_s, 4096},
                 {10.1 + 5.5 * period_s, 5 * 4096 + 2048},
                 {99.0, 6 * 4096}};
    for (const auto& c : cases)
        EXPECT_NEAR(double(player::playheard(&state, c.now)), double(c.heard), 1.0) << c.now;
    // Stop keeps what was heard when the device stopped, however late the window looks after:
    // a window thread preempted for 50 ms on a busy machine once resumed 5 ms past the sound.
    clocknow = 99.0;
    EXPECT_EQ(player::playheard(&state, player::stoppedat(&state)), 6 * 4096); // not said
    state.finishedat = 10.1 + 0.5 * period_s;
    EXPECT_NEAR(double(player::playheard(&state, player::stoppedat(&state))), 2048.0, 1.0);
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
            field::channelpeaks(samples.data(), frames, channels, got.data());
            EXPECT_EQ(got, expect) << channels << " channels, " << frames << " frames";
        }
    }
}

namespace {
// What the window's seek while playing asks of the engine.
void askseek(player::PlayerState& state, std::int64_t frame) {
    state.seekframe = frame;
    state.seeks.fetch_add(1);
}
// The gain of frame i (from the joint) of a fade at 44.1 kHz.
float fadegain(int i) { return float(i + 1) / float(44100 / 200 + 1); }
} // namespace

// A seek while playing: the block due plays on, fading out over its last frames, what was read
// for the old place never plays, the new place begins with a fade-in and then goes on exactly;
// the reports and Stop say the place asked for until a block from there is heard.
TEST_F(Engine, ASeekWhilePlayingFadesOutThenGoesOnFromThere) {
    open(counting(1, 20 * 4096), 1);
    ASSERT_TRUE(play());
    period();
    const std::int64_t to = 10 * 4096 + 100;
    askseek(state, to);
    EXPECT_EQ(player::playheard(&state, -1), to); // a Stop now would keep the place asked for
    ASSERT_TRUE(player::playfill(&state));        // the reader repositions; the ring is still full
    period();
    const int n = 44100 / 200;
    for (int i = 0; i < 4096 - n; ++i) ASSERT_EQ(out[std::size_t(i)], sample(4096 + i)) << i;
    for (int i = 0; i < n; ++i)
        ASSERT_FLOAT_EQ(out[std::size_t(4095 - i)], sample(2 * 4096 - 1 - i) * fadegain(i)) << i;
    EXPECT_EQ(lastpos(), std::uint32_t(to));
    // The old place's blocks dropped, the reader woken; the one block it read from the new place
    // while a slot was free stays.
    EXPECT_EQ(buffer.ready(), 1u);
    EXPECT_TRUE(event.isset());
    ASSERT_TRUE(player::playfill(&state));
    period();
    for (int i = 0; i < n; ++i)
        ASSERT_FLOAT_EQ(out[std::size_t(i)], sample(int(to) + i) * fadegain(i)) << i;
    for (int i = n; i < 4096; ++i) ASSERT_EQ(out[std::size_t(i)], sample(int(to) + i)) << i;
    EXPECT_EQ(lastpos(), std::uint32_t(to));
    period();
    EXPECT_EQ(out[0], sample(int(to) + 4096));
    EXPECT_EQ(state.ringempty, 0u);
    stop();
    EXPECT_EQ(state.playpos, std::uint32_t(to + 2 * 4096));
}

// With the end of the data already read ahead, a seek back brings the playback to life again:
// neither the silent tail nor the end read for the old place plays.
TEST_F(Engine, ASeekAfterTheEndWasReadAheadPlaysOn) {
    open(counting(1, 1000), 1);
    ASSERT_TRUE(play());
    period();
    askseek(state, 500);
    ASSERT_TRUE(player::playfill(&state)); // from 500 into the free slots
    EXPECT_EQ(period(), paContinue);
    for (int i = 44100 / 200; i < 500; ++i) ASSERT_EQ(out[std::size_t(i)], sample(500 + i)) << i;
    EXPECT_TRUE(silent(out, 500));
    for (int tail = 0; tail < 2; ++tail) EXPECT_EQ(period(), paContinue);
    EXPECT_EQ(period(), paComplete);
    EXPECT_EQ(state.ringempty, 0u);
}

// Looping: the file again and again, frame for frame, across joints inside a block (a file
// shorter than a block joins several times), never the silent tail; unticked, the playback ends
// at the next end of the data. Stop across a joint keeps the right place.
TEST_F(Engine, LoopingJoinsTheEndToTheStartWithoutAGap) {
    const int frames = 3000;
    open(counting(2, frames), 2);
    state.loop = true;
    ASSERT_TRUE(play());
    std::vector<float> heard;
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(period(), paContinue);
        heard.insert(heard.end(), out.begin(), out.end());
        ASSERT_TRUE(player::playfill(&state));
    }
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], sample(int(i % (2 * frames)))) << i;
    stop();
    EXPECT_EQ(state.playpos, std::uint32_t(5 * 4096 % frames));

    state.loop = true;
    ASSERT_TRUE(play());
    state.loop = false;
    int periods = 0;
    while (period() != paComplete && periods < 40) {
        ++periods;
        ASSERT_TRUE(player::playfill(&state));
    }
    // What was read ahead looping, then the rest of the file, the tail of two and the end.
    EXPECT_LT(periods, 40);
    EXPECT_EQ(state.ringempty, 0u);
}

// Files whose blocks end exactly where they end (a quarter block, one frame, a block): each
// block read looping knows where the file begins again in it, so that Stop keeps a place inside
// the file and Play without Loop goes on from there.
TEST_F(Engine, LoopedFilesThatFillBlocksExactlyKeepAPlaceInside) {
    for (int frames : {1024, 1, player::playframes}) {
        SCOPED_TRACE(frames);
        if (state.sndfd >= 0) sndclosefile(state.sndfd);
        open(counting(1, frames), 1);
        state.loop = true;
        ASSERT_TRUE(play());
        std::vector<float> heard;
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(period(), paContinue);
            heard.insert(heard.end(), out.begin(), out.end());
            ASSERT_TRUE(player::playfill(&state));
        }
        for (std::size_t i = 0; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], sample(int(i % std::size_t(frames)))) << i;
        stop();
        const std::int64_t kept = state.playpos;
        EXPECT_EQ(kept, 4 * player::playframes % frames);
        state.loop = false;
        ASSERT_TRUE(play());
        EXPECT_EQ(period(), paContinue);
        EXPECT_EQ(out[0], sample(int(kept)));
    }
}

// Periods shorter than a block (the headphone stream's) deliver each block in parts: every frame
// once and in order, the position and Stop exact to the part, a short last block then the tail.
TEST_F(Engine, ShortPeriodsDeliverEachBlockInParts) {
    const int frames = 3 * player::playframes + 1500;
    open(counting(1, frames), 1);
    ASSERT_TRUE(play());
    std::vector<float> heard;
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(period(nullptr, player::headphoneframes), paContinue);
        EXPECT_EQ(lastpos(), std::uint32_t(p * player::headphoneframes));
        heard.insert(heard.end(), out.begin(), out.end());
    }
    for (int i = 0; i < 6 * player::headphoneframes; ++i)
        ASSERT_EQ(heard[std::size_t(i)], sample(i)) << i;
    stop(); // no clock: all six parts were heard
    EXPECT_EQ(state.playpos, std::uint32_t(6 * player::headphoneframes));
    ASSERT_TRUE(play());
    int periods = 0;
    heard.clear();
    while (period(nullptr, player::headphoneframes) != paComplete && periods < 100) {
        ++periods;
        heard.insert(heard.end(), out.begin(), out.end());
    }
    // The rest of the file in parts (the last one short), then two silent blocks of four parts.
    const int rest = frames - 6 * player::headphoneframes;
    EXPECT_EQ(periods, (rest + player::headphoneframes - 1) / player::headphoneframes + 2 * 4);
    for (int i = 0; i < rest; ++i)
        ASSERT_EQ(heard[std::size_t(i)], sample(6 * player::headphoneframes + i)) << i;
    EXPECT_TRUE(silent(heard, std::size_t(rest)));
    EXPECT_EQ(state.ringempty, 0u);
}

// Turning the field on delivery: straight ahead nothing is done (the output is the file's, bit
// for bit); a head orientation sent between two periods is applied from the next one, moving
// across it, and reached in full at its end. So a turn of the head is heard within two periods
// of the headphone stream (42.7 ms at 48 kHz) plus the device's latency.
TEST_F(Engine, ATurnOfTheHeadIsAppliedFromTheNextPeriod) {
    open(fourchannels(3 * player::playframes, true), 4);
    field::Rotator rotator;
    ASSERT_TRUE(rotator.configure(4, field::Layout::fuma));
    player::FieldOrientation field;
    player::playsetrotator(&state, &rotator);
    state.orientation = &field;
    ASSERT_TRUE(play());
    const std::vector<float> file(buffer.blocks[0].samples,
                                  buffer.blocks[0].samples + 4 * player::playframes);
    period(nullptr, player::headphoneframes);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), file.begin())); // untouched
    field.sethead(player::headquaternion(90, 0, 0));
    period(nullptr, player::headphoneframes);
    // What the head turned 90 degrees to the left hears of the second period's frames.
    std::vector<float> want(file.begin() + 4 * player::headphoneframes,
                            file.begin() + 8 * player::headphoneframes);
    field::Rotator offline;
    offline.configure(4, field::Layout::fuma);
    offline.jump(field::heardmatrix(field::identity3(), field::headmatrix(90, 0, 0)));
    offline.process(want.data(), player::headphoneframes,
                    field::heardmatrix(field::identity3(), field::headmatrix(90, 0, 0)));
    const std::size_t last = std::size_t(4 * (player::headphoneframes - 1));
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(out[last + c], want[last + c], 1e-5) << c; // all the way at its end
        EXPECT_NEAR(out[c], file[4 * player::headphoneframes + c], 0.01)
            << c; // a 1024th at its start
    }
    EXPECT_NE(out[1], file[4 * player::headphoneframes + 1]); // X has begun to move
    std::printf("a head turn is applied from the next period and complete at its end: within "
                "%.1f ms of the message, plus the device's latency\n",
                2000.0 * player::headphoneframes / 48000);
}

// The next file handed to the reading thread: its first frame follows the open file's last in the
// same block, every frame once; the reports and Stop say which file a frame is of; going back into
// the first file before the next is heard gives the next file back, to follow at the end again.
TEST_F(Engine, TheNextFileFollowsWithNoGap) {
    open(counting(1, 5000), 1);
    const std::string next = dir.write("next.wav", other(9000));
    const int nextfd = sndopenfile(next.c_str(), 1, 0);
    ASSERT_GE(nextfd, 4000);
    const int firstfd = state.sndfd;
    state.follow[1].frames = 9000;
    state.follow[1].fd = nextfd;
    ASSERT_TRUE(play());
    EXPECT_EQ(state.follow[1].fd, -1); // taken
    EXPECT_EQ(state.sndfd, nextfd);
    std::vector<float> heard;
    std::vector<std::uint32_t> files;
    std::vector<std::uint32_t> places;
    for (int p = 0; p < 4; ++p) {
        period();
        heard.insert(heard.end(), out.begin(), out.end());
        const player::PlayMail m = mail.collect();
        places.push_back(std::uint32_t(m.pos));
        files.push_back(m.file);
        if (p == 1) {
            // Stopped now: 8192 frames heard, 3192 of them the next file's.
            std::uint32_t file = 9;
            EXPECT_EQ(player::playheard(&state, -1, &file), 3192);
            EXPECT_EQ(file, 1u);
        }
    }
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(heard[std::size_t(i)], sample(i)) << i;
    for (int i = 0; i < 9000; ++i) ASSERT_EQ(heard[std::size_t(5000 + i)], othersample(i)) << i;
    EXPECT_TRUE(silent(heard, 14000));
    // Each report is of the block heard: its first frame, and whose it is.
    EXPECT_EQ(places, (std::vector<std::uint32_t>{0, 4096, 3192, 7288}));
    EXPECT_EQ(files, (std::vector<std::uint32_t>{0, 0, 1, 1}));

    // Again, and back into the first file while the block with the next one's start is read but
    // not heard: the next one is given back, and follows the first at its end once more.
    ASSERT_EQ(sndsetpos64(nextfd, 0, 0), 0);
    state.sndfd = firstfd;
    state.follow[1].fd = nextfd;
    player::playdrop(&state, 0);
    ASSERT_TRUE(play());
    period();
    state.seekframe = 4000;
    state.seekfile = 0;
    state.seeks.fetch_add(1);
    ASSERT_TRUE(player::playfill(&state));
    // Taken again at the first file's end, read ahead at once.
    EXPECT_EQ(state.sndfd, nextfd);
    EXPECT_EQ(state.follow[1].fd, -1);
    heard.clear();
    for (int p = 0; p < 4; ++p) {
        period();
        heard.insert(heard.end(), out.begin(), out.end());
    }
    // The block under way fades out; then 4000.. of the first file and on into the next.
    const std::size_t at = 4096;
    for (int i = 300; i < 1000; ++i) ASSERT_EQ(heard[at + std::size_t(i)], sample(4000 + i)) << i;
    for (int i = 0; i < 9000; ++i)
        ASSERT_EQ(heard[at + 1000 + std::size_t(i)], othersample(i)) << i;
    sndclosefile(firstfd);
    state.sndfd = nextfd;
}
