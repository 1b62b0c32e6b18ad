// A-format: the cost of making a block of 4096 frames of a tetrahedral microphone's capsules into
// the field, with the filters designed from its radius (128 taps at 48 kHz) and with a
// calibration of 2048 taps; and of designing the filters.
#include "field/aformat.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void convert(benchmark::State& state, const field::ArrayFilters& filters) {
    field::ArrayConverter c;
    c.configure(filters);
    std::vector<float> in(4 * std::size_t(field::ArrayConverter::block)), out(in.size());
    std::uint32_t x = 1;
    for (float& v : in) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = float(std::int32_t(x)) / 2147483648.0f;
    }
    for (auto _ : state) {
        c.process(in.data(), field::ArrayConverter::block, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * field::ArrayConverter::block);
}

void BM_convertdesigned(benchmark::State& state) {
    convert(state, field::correctedarray(field::tetrahedron(0.0147), 48000));
}
BENCHMARK(BM_convertdesigned)->Unit(benchmark::kMicrosecond);

void BM_convertcalibrated(benchmark::State& state) {
    field::ArrayFilters f = field::plainmatrix(field::tetrahedron(0.0147), 48000);
    const std::vector<float> one = f.h;
    f.taps = 2048;
    f.h.assign(16 * std::size_t(f.taps), 0.0f);
    for (int c = 0; c < 16; ++c)
        f.h[std::size_t(c) * std::size_t(f.taps) + 7] = one[std::size_t(c)];
    convert(state, f);
}
BENCHMARK(BM_convertcalibrated)->Unit(benchmark::kMicrosecond);

void BM_design(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            field::correctedarray(field::tetrahedron(0.0147), int(state.range(0))));
}
BENCHMARK(BM_design)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
