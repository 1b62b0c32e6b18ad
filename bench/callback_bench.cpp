// The audio callback's share of the work: the square decode, one whole callback (levels for the
// meters, clear, copy or decode, or the headphone rendering of a shorter period, still or turning,
// hand-over), and the rendering alone.
#include "field/ambdec.h"
#include "field/binaural.h"
#include "field/decoder.h"
#include "field/loudness.h"
#include "field/powermap.h"
#include "field/rotation.h"
#include "player/engine.h"
#include "player/loudnessfeed.h"
#include "player/orientation.h"

#include <benchmark/benchmark.h>
#include <spatialaudio/Ambisonics.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void BM_squaredecode(benchmark::State& state) {
    std::vector<float> frames(4 * player::playframes);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = float(i % 97) / 97.0f;
    for (auto _ : state) {
        field::squaredecode(frames.data(), player::playframes);
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * player::playframes); // frames
}
BENCHMARK(BM_squaredecode);

// A playback's state over a ring of full blocks of a file of this many channels at this rate.
struct Rig {
    Rig(int channels, int rate)
        : storage(std::size_t(channels) * player::playframes *
                      std::size_t(player::playslots(rate, channels)),
                  0.25f),
          out(std::size_t(channels) * player::playframes) {
        SndProps props{};
        props.channels = channels;
        props.samplerate = rate;
        ps.playbuf = &buffer;
        player::playsetfile(&ps, -1, props, storage.data());
        for (player::PlaySlot& slot : buffer.blocks) slot.framesize = player::playframes;
    }
    std::vector<float> storage, out;
    player::PlayBuffer buffer;
    player::PlayerState ps;
};

// One whole callback as it delivers a period: the levels for the meters, then a plain copy of a
// 4096-frame block, the square decode into the output, or (third order, 16 channels) the
// rendering of a 1024-frame headphone period, still or with the head turning every period.
void BM_playcallback(benchmark::State& state) {
    const int kind = int(state.range(0));
    const bool headphones = kind >= 2;
    const int channels = headphones ? 16 : 4;
    const int period = headphones ? player::headphoneframes : player::playframes;
    Rig rig(channels, 48000);
    player::PlayBuffer& buffer = rig.buffer;
    player::PlayerState& ps = rig.ps;
    std::vector<float>& out = rig.out;
    field::BinauralRenderer renderer;
    if (headphones) {
        std::string why;
        if (!renderer.configure(channels, false, 48000, field::defaulthrtf, period, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        ps.binaural = &renderer;
    }
    field::Rotator rotator;
    player::FieldOrientation orientation;
    if (kind == 3) {
        rotator.configure(channels, field::Layout::fuma);
        player::playsetrotator(&ps, &rotator);
        ps.orientation = &orientation;
    }
    ps.decode = kind == 1;
    player::RefillEvent event;
    player::WindowMail mail;
    mail.setchannels(channels);
    ps.mail = &mail;
    player::playbegin(&ps, &event, 2);
    double yaw = 0;
    for (auto _ : state) {
        // The reading thread's and the tracker's part, not measured: a block ready, a new head.
        if (buffer.ready() == 0) buffer.filled.store(buffer.taken.load() + 1);
        if (kind == 3) orientation.sethead(player::headquaternion(yaw += 1, 0, 0));
        player::playcallback(nullptr, out.data(), unsigned(period), nullptr, 0, &ps);
        benchmark::DoNotOptimize(out.data());
    }
    player::playend();
    const char* labels[] = {"plain copy, 4096 frames", "with decode, 4096 frames",
                            "headphones, order 3, 1024 frames",
                            "headphones, order 3, turning, 1024 frames"};
    state.SetLabel(labels[kind]);
}
BENCHMARK(BM_playcallback)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Headphones: one 4096-frame block (or one 1024-frame period, as with a head tracker) of ambiX
// of orders 1 to 7 at 48 kHz rendered for two ears, as the callback does on delivery.
void BM_binaural(benchmark::State& state) {
    const int order = int(state.range(0)), frames = int(state.range(1));
    const int channels = (order + 1) * (order + 1);
    field::BinauralRenderer r;
    std::string why;
    if (!r.configure(channels, true, 48000, field::defaulthrtf, frames, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<float> in(std::size_t(channels) * std::size_t(frames)),
        out(2 * std::size_t(frames));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 101) / 101.0f - 0.5f;
    for (auto _ : state) {
        r.render(in.data(), frames, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("order " + std::to_string(order) + ", " + std::to_string(frames) + " frames");
}
BENCHMARK(BM_binaural)
    ->ArgsProduct({{1, 3, 5, 7}, {player::playframes, player::headphoneframes}})
    ->Unit(benchmark::kMicrosecond);

// The same with libspatialaudio's binauralizer as the player used it before, orders 1 to 3.
void BM_binaural_libspatialaudio(benchmark::State& state) {
    const int order = int(state.range(0)), frames = int(state.range(1));
    const int channels = (order + 1) * (order + 1);
    CAmbisonicBinauralizer lib;
    unsigned tail = 0;
    if (!lib.Configure(unsigned(order), true, 48000, unsigned(frames), tail, field::defaulthrtf)) {
        state.SkipWithError("libspatialaudio cannot load the set");
        return;
    }
    CBFormat b;
    b.Configure(unsigned(order), true, unsigned(frames));
    const auto n = std::size_t(frames);
    std::vector<float> channel(n), left(n), right(n);
    for (std::size_t i = 0; i < channel.size(); ++i) channel[i] = float(i % 101) / 101.0f - 0.5f;
    float* ears[2] = {left.data(), right.data()};
    for (auto _ : state) {
        // Interleaved in, as the callback has it: the library takes one channel at a time.
        for (int c = 0; c < channels; ++c)
            b.InsertStream(channel.data(), unsigned(c), unsigned(frames));
        lib.Process(&b, ears);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetLabel("order " + std::to_string(order) + ", " + std::to_string(frames) + " frames");
}
BENCHMARK(BM_binaural_libspatialaudio)
    ->ArgsProduct({{1, 2, 3}, {player::playframes, player::headphoneframes}})
    ->Unit(benchmark::kMicrosecond);

// Loudspeakers: one 4096-frame block of third-order FuMa B-format decoded by Debian's 22-speaker,
// two-band preset 22-3h3v (KELVATON_AMBDEC_PRESETS, else where the package installs it).
void BM_ambdec(benchmark::State& state) {
    const char* env = std::getenv("KELVATON_AMBDEC_PRESETS");
    const std::string path =
        std::string(env ? env : "/usr/share/ambdec/presets") + "/22-3h3v.ambdec";
    field::AmbdecPreset preset;
    field::AmbdecDecoder decoder;
    std::string why;
    if (!field::loadambdec(path, &preset, &why) ||
        !decoder.configure(preset, 16, field::Layout::fuma, 48000, &why)) {
        state.SkipWithError((path + ": " + why).c_str());
        return;
    }
    std::vector<float> in(16 * std::size_t(player::playframes)),
        out(std::size_t(decoder.feeds()) * player::playframes);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 101) / 101.0f - 0.5f;
    for (auto _ : state) {
        decoder.process(in.data(), player::playframes, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(decoder.feeds()) + " speakers, order 3, two bands");
}
BENCHMARK(BM_ambdec)->Unit(benchmark::kMicrosecond);

// Turning a 4096-frame block of ambiX while the orientation moves across it (the callback's
// part), orders 1 to 7.
void BM_rotation(benchmark::State& state) {
    const int order = int(state.range(0));
    const int channels = (order + 1) * (order + 1);
    field::Rotator rotator;
    rotator.configure(channels, field::Layout::ambix);
    std::vector<float> in(std::size_t(channels) * player::playframes);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 97) / 97.0f - 0.5f;
    double yaw = 0;
    for (auto _ : state) {
        rotator.process(in.data(), player::playframes, field::scenematrix(yaw += 1, 10, 0));
        benchmark::DoNotOptimize(in.data());
    }
    state.SetLabel("order " + std::to_string(order) + ", turning, 4096 frames");
}
BENCHMARK(BM_rotation)->DenseRange(1, 7)->Unit(benchmark::kMicrosecond);

// The map: the covariance of one 4096-frame block (in the callback), and the map of the 73 x 37
// directions from it (on the window thread), at orders 3 and 7.
void BM_covariance(benchmark::State& state) {
    const int order = int(state.range(0));
    const int channels = (order + 1) * (order + 1);
    field::CovarianceMaker maker;
    maker.configure(channels, field::Layout::ambix);
    std::vector<float> in(std::size_t(channels) * player::playframes);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 97) / 97.0f - 0.5f;
    field::Covariance c;
    for (auto _ : state) {
        maker.make(in.data(), player::playframes, c.data());
        benchmark::DoNotOptimize(c.data());
    }
    state.SetLabel("order " + std::to_string(order) + ", 4096 frames");
}
BENCHMARK(BM_covariance)->Arg(3)->Arg(7)->Unit(benchmark::kMicrosecond);

void BM_powermap(benchmark::State& state) {
    const int order = int(state.range(0));
    const int acns = (order + 1) * (order + 1);
    field::PowerMapper mapper;
    mapper.configure(order);
    field::Covariance c{};
    for (int i = 0; i < acns; ++i) c[std::size_t(i * (acns + 1))] = 1;
    std::vector<float> power;
    for (auto _ : state) {
        mapper.map(c.data(), &power);
        benchmark::DoNotOptimize(power.data());
    }
    state.SetLabel("order " + std::to_string(order) + ", 73 x 37 directions");
}
BENCHMARK(BM_powermap)->Arg(3)->Arg(7)->Unit(benchmark::kMicrosecond);

// The live loudness of what is heard, as the meter's own thread measures it: one second of
// sound fed in 1024-frame periods, each tenth of a second's loudness asked as it ends and the
// integrated figure with it; for 2, 16 and 64 outputs at 48 and 192 kHz. Microseconds per second
// of sound; 10000 are 1 % of a core.
void BM_liveloudness(benchmark::State& state) {
    const int channels = int(state.range(0)), rate = int(state.range(1));
    constexpr int period = 1024;
    field::LoudnessMeter meter;
    meter.configure(channels, rate, {}, true);
    std::vector<float> in(std::size_t(channels) * period);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 97) / 97.0f - 0.5f;
    double sum = 0;
    for (auto _ : state) {
        for (int at = 0, wait = rate / 10; at < rate; at += period) {
            meter.add(in.data(), period);
            if ((wait -= period) > 0) continue;
            wait += rate / 10;
            sum += meter.window(100) + meter.integrated();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(std::to_string(channels) + " outputs at " + std::to_string(rate / 1000) +
                   " kHz, per second of sound");
}
BENCHMARK(BM_liveloudness)
    ->ArgsProduct({{2, 16, 64}, {48000, 192000}})
    ->Unit(benchmark::kMicrosecond);

// The callback's worst case: a 64-channel file at 192 kHz played as it is, a 4096-frame period
// (21 ms): the levels for the meters, the copy, and every block handed to the loudness meter's
// thread (which runs meanwhile, as it does when playing).
void BM_widecallback(benchmark::State& state) {
    constexpr int channels = 64, rate = 192000;
    Rig rig(channels, rate);
    player::PlayBuffer& buffer = rig.buffer;
    player::PlayerState& ps = rig.ps;
    std::vector<float>& out = rig.out;
    player::RefillEvent event;
    player::WindowMail mail;
    mail.setchannels(channels);
    ps.mail = &mail;
    player::LoudnessFeed feed;
    if (!feed.start(channels, rate, {}, &mail)) {
        state.SkipWithError("no room for the loudness feed");
        return;
    }
    ps.loudness = &feed;
    player::playbegin(&ps, &event, 2);
    for (auto _ : state) {
        if (buffer.ready() == 0) buffer.filled.store(buffer.taken.load() + 1);
        player::playcallback(nullptr, out.data(), unsigned(player::playframes), nullptr, 0, &ps);
        benchmark::DoNotOptimize(out.data());
    }
    player::playend();
    feed.stop();
    state.SetLabel("64 channels at 192 kHz, 4096 frames (21.3 ms)");
}
BENCHMARK(BM_widecallback)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
