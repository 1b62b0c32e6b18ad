// The audio callback's share of the work: the square decode, and one whole callback (levels for
// the meters, decode, clear, copy, hand-over) for a 4096-frame buffer of four channels.
#include "player/binaural.h"
#include "player/decoder.h"
#include "player/engine.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void BM_squaredecode(benchmark::State& state) {
    std::vector<float> frames(4 * playframes);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = float(i % 97) / 97.0f;
    for (auto _ : state) {
        squaredecode(frames.data(), playframes);
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * playframes); // frames
}
BENCHMARK(BM_squaredecode);

void BM_playcallback(benchmark::State& state) {
    const bool decode = state.range(0) != 0;
    std::vector<float> samples(4 * playframes, 0.25f), out(4 * playframes);
    PlayBuffer buffer;
    buffer.samples = samples.data();
    PlayerState ps;
    ps.props.channels = 4;
    ps.playbuf = &buffer;
    ps.decode = decode;
    ps.levels.assign(4, 0.0f); // the meters' levels, as Open sizes them
    RefillEvent event;
    WindowMail mail;
    mail.setchannels(4);
    waveOutEvent = &event;
    playmail = &mail;
    playing = 1;
    for (auto _ : state) {
        buffer.refill = 0; // the reading thread's part, not measured
        buffer.framesize = playframes;
        playcallback(nullptr, out.data(), playframes, nullptr, 0, &ps);
        benchmark::DoNotOptimize(out.data());
    }
    playing = 0;
    waveOutEvent = nullptr;
    playmail = nullptr;
    state.SetLabel(decode ? "with decode" : "plain copy");
}
BENCHMARK(BM_playcallback)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Headphones: one 4096-frame block of FuMa B-format of order 1, 2 or 3 at 48 kHz rendered for two
// ears, as the reading thread does after each refill.
void BM_binaural(benchmark::State& state) {
    const int order = int(state.range(0));
    const int channels = (order + 1) * (order + 1);
    BinauralRenderer r;
    std::string why;
    if (!r.configure(channels, false, 48000, defaulthrtf, playframes, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<float> in(std::size_t(channels) * playframes), out(2 * std::size_t(playframes));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 101) / 101.0f - 0.5f;
    for (auto _ : state) {
        r.render(in.data(), playframes, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("order " + std::to_string(order));
}
BENCHMARK(BM_binaural)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
