// Designing decoders from layouts: the time each takes (0+5+0, 4+7+0 and a dome of 16 with none
// below the horizon, orders 1, 3 and 5, AllRAD, EPAD and SAD), and with --quality the table of
// what each gives (energy spread, mean and least rE, largest direction error, above the horizon
// and everywhere) in place of the timings.
#include "field/design.h"
#include "layouts.h"

#include "tablemain.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

field::SpeakerLayout layoutnumber(int i) {
    field::SpeakerLayout l;
    if (i == 2) return fx::dome();
    field::standardlayout(i == 0 ? "0+5+0" : "4+7+0", &l);
    return l;
}

const field::DesignMethod methods[] = {field::DesignMethod::allrad, field::DesignMethod::epad,
                                       field::DesignMethod::sad};

void BM_design(benchmark::State& state) {
    const field::SpeakerLayout layout = layoutnumber(int(state.range(0)));
    field::DesignOptions o;
    o.method = methods[state.range(2)];
    for (auto _ : state) {
        field::DecoderDesign d;
        std::string why;
        benchmark::DoNotOptimize(field::designdecoder(layout, int(state.range(1)), o, &d, &why));
    }
    state.SetLabel(layout.name + " " + field::designname(o.method));
}
BENCHMARK(BM_design)->ArgsProduct({{0, 1, 2}, {1, 3, 5}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void table() {
    std::printf("%-10s %5s %-6s | %-36s | %-36s\n", "layout", "order", "method",
                "above the horizon: dB, mean rE, min rE, err",
                "whole sphere: dB, mean rE, min rE, err");
    for (int i = 0; i < 3; ++i)
        for (int order : {1, 3, 5})
            for (field::DesignMethod m : methods) {
                const field::SpeakerLayout layout = layoutnumber(i);
                field::DesignOptions o;
                o.method = m;
                field::DecoderDesign d;
                std::string why;
                if (!field::designdecoder(layout, order, o, &d, &why)) {
                    std::printf("%s: %s\n", layout.name.c_str(), why.c_str());
                    continue;
                }
                const field::DecoderQuality q = field::decoderquality(d.preset);
                std::printf(
                    "%-10s %2d(%d) %-6s | %5.1f %5.2f %5.2f %5.0f | %5.1f %5.2f %5.2f %5.0f\n",
                    layout.name.c_str(), order, d.order, field::designname(m), q.upper.spreaddb,
                    q.upper.meanre, q.upper.minre, q.upper.maxerror, q.whole.spreaddb,
                    q.whole.meanre, q.whole.minre, q.whole.maxerror);
            }
}

} // namespace

int main(int argc, char** argv) { return benchmarkortable(argc, argv, "--quality", table); }
