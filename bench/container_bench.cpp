// What a container file costs through snd: opening it (on the window thread when the user opens
// one: its first frames and its last half second are decoded), a seek and the block after it (the
// reading thread's), and reading on a block at a time. 60 s of third-order noise as Ogg Opus and
// WebM (mapping family 2, 512 kb/s), encoded by FFmpeg's command line; KELVATON_BENCH_MIB shrinks
// the file.
#include "benchfiles.h"
#include "snd/snd.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int channels = 16;
constexpr int frames = 4096;

// The files, made once in a folder of their own, which goes at exit.
struct Files {
    std::string dir;
    Files() {
        char tmpl[] = "/tmp/kelvaton-bench-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        const std::uint32_t bytes = benchdatabytes(60u * 48000u * channels * 2u);
        fx::Bytes h;
        const fx::Bytes fmt = fx::chunk("fmt ", fx::fmtbody(1, channels, 48000, 16));
        h.tag("RIFF").le32(4 + std::uint32_t(fmt.size()) + 8 + bytes).tag("WAVE").add(fmt);
        h.tag("data").le32(bytes);
        if (!writebenchfile(dir + "/in.wav", h, bytes, false)) std::abort();
        for (const char* ext : {"opus", "webm"})
            if (std::system(("ffmpeg -nostdin -v error -y -i '" + dir +
                             "/in.wav' -c:a libopus "
                             "-mapping_family 2 -b:a 512k '" +
                             dir + "/in." + ext + "'")
                                .c_str()) != 0)
                std::abort();
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The file of this kind ("opus", "webm").
std::string file(const std::string& kind) {
    static const Files files;
    return files.dir + "/in." + kind;
}

const char* const kinds[] = {"opus", "webm"};

void BM_open(benchmark::State& state) {
    const std::string path = file(kinds[state.range(0)]);
    for (auto _ : state) {
        const int fd = sndopenfile(path.c_str(), 1, 0);
        if (fd < 0) {
            state.SkipWithError(sferrstr());
            return;
        }
        benchmark::DoNotOptimize(sndgetsize64(fd));
        sndclosefile(fd);
    }
    state.SetLabel(kinds[state.range(0)]);
}

// The run's file, open, labelled with its kind; -1 (the run skipped with the reason) when it does
// not open.
int openforrun(benchmark::State& state) {
    state.SetLabel(kinds[state.range(0)]);
    const int fd = sndopenfile(file(kinds[state.range(0)]).c_str(), 1, 0);
    if (fd < 0) state.SkipWithError(sferrstr());
    return fd;
}

void BM_seekandblock(benchmark::State& state) {
    const int fd = openforrun(state);
    if (fd < 0) return;
    const std::int64_t total = sndgetsize64(fd) / channels;
    std::vector<float> block(std::size_t(frames) * channels);
    std::int64_t at = 0;
    for (auto _ : state) {
        at = (at + total / 7 + 12345) % std::max<std::int64_t>(total - frames, 1);
        sndsetpos64(fd, at * channels, 0);
        benchmark::DoNotOptimize(sndreadfloats(block.data(), int(block.size()), fd, 0));
    }
    sndclosefile(fd);
}

void BM_readblock(benchmark::State& state) {
    const int fd = openforrun(state);
    if (fd < 0) return;
    std::vector<float> block(std::size_t(frames) * channels);
    for (auto _ : state)
        if (sndreadfloats(block.data(), int(block.size()), fd, 0) <= 0) sndsetpos64(fd, 0, 0);
    sndclosefile(fd);
}

} // namespace

BENCHMARK(BM_open)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_seekandblock)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readblock)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
