// The convention estimate: its cost per block of 4096 frames at orders 1, 3 and 7, and with
// --table the confusion table over encoded fields (plane waves, two sources, diffuse fields at
// orders 1 to 3, ten of each per convention): rows the true convention, columns the verdict;
// then how often the channel order is said to be mixed up, read in its own order and in the
// other (FuMa's for ACN, ACN's for FuMa), for the same kinds of field on the horizon and anywhere.
#include "field/convention.h"
#include "fields.h"

#include "tablemain.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void BM_estimate(benchmark::State& state) {
    const int order = int(state.range(0)), channels = (order + 1) * (order + 1);
    const std::vector<float> block =
        fx::encodedfield(fx::FieldKind::twosources, order, field::Convention::sn3d, 4096, 1);
    field::ConventionEstimator e;
    e.configure(channels, field::Layout::ambix);
    for (auto _ : state) {
        e.add(block.data(), 4096);
        benchmark::DoNotOptimize(e.verdict());
    }
}
BENCHMARK(BM_estimate)->Arg(1)->Arg(3)->Arg(7)->Unit(benchmark::kMicrosecond);

void table() {
    const field::Convention all[] = {field::Convention::fuma, field::Convention::sn3d,
                                     field::Convention::n3d};
    std::printf("%-14s %8s %14s %8s %8s\n", "true \\ verdict", "FuMa", "ambiX (SN3D)", "N3D",
                "none");
    for (field::Convention truth : all) {
        int counts[4] = {};
        for (int order = 1; order <= 3; ++order)
            for (fx::FieldKind kind :
                 {fx::FieldKind::planewave, fx::FieldKind::twosources, fx::FieldKind::diffuse})
                for (std::uint32_t seed = 1; seed <= 10; ++seed) {
                    const int channels = (order + 1) * (order + 1);
                    const auto frames = fx::encodedfield(kind, order, truth, 4800, seed);
                    field::ConventionEstimator e;
                    e.configure(channels, truth == field::Convention::fuma ? field::Layout::fuma
                                                                           : field::Layout::ambix);
                    e.add(frames.data(), 4800);
                    const field::ConventionVerdict v = e.verdict();
                    ++counts[v.known ? int(v.convention) : 3];
                }
        std::printf("%-14s %8d %14d %8d %8d\n", field::conventionname(truth), counts[0], counts[1],
                    counts[2], counts[3]);
    }
    std::printf("\nchannel order said mixed up, of 90 fields each\n");
    std::printf("%-26s %14s %14s\n", "fields", "in its order", "in the other");
    for (bool horizontal : {true, false})
        for (field::Convention truth : {field::Convention::fuma, field::Convention::sn3d}) {
            int said[2] = {};
            for (int order = 1; order <= 3; ++order)
                for (fx::FieldKind kind :
                     {fx::FieldKind::planewave, fx::FieldKind::twosources, fx::FieldKind::diffuse})
                    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
                        const int channels = (order + 1) * (order + 1);
                        const auto frames =
                            fx::encodedfield(kind, order, truth, 4800, seed, horizontal);
                        for (int swapped = 0; swapped < 2; ++swapped) {
                            const bool fuma = (truth == field::Convention::fuma) != (swapped == 1);
                            field::ConventionEstimator e;
                            e.configure(channels,
                                        fuma ? field::Layout::fuma : field::Layout::ambix);
                            e.add(frames.data(), 4800);
                            said[swapped] += e.verdict().otherorder;
                        }
                    }
            char name[40];
            std::snprintf(name, sizeof name, "%s, %s",
                          truth == field::Convention::fuma ? "FuMa's order" : "ACN's order",
                          horizontal ? "horizon" : "anywhere");
            std::printf("%-26s %14d %14d\n", name, said[0], said[1]);
        }
}

} // namespace

int main(int argc, char** argv) { return benchmarkortable(argc, argv, "--table", table); }
