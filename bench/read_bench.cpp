// Read speed of sndreadfloats for every readable sample type, against a plain read() of the same
// file. Each file holds 64 MiB of sample data in four channels; the player's request size is used.
#include "snd/snd.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t databytes = 64u << 20;
constexpr int channels = 4;
constexpr int frames = 4096;

struct Format {
    const char* name;
    std::uint16_t formattag, container, validbits;
};

const Format formats[] = {
    {"8-bit", 1, 8, 8},      {"16-bit", 1, 16, 16},        {"24-bit", 1, 24, 24},
    {"20-in-24", 1, 24, 20}, {"24-in-32", 0xFFFE, 32, 24}, {"32-bit int", 1, 32, 32},
    {"float", 3, 32, 32},
};

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void tag(std::vector<std::uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

std::string dir;

std::string makefile(const Format& f) {
    std::string path = dir + "/" + f.name + ".wav";
    std::vector<std::uint8_t> h;
    bool ext = f.formattag == 0xFFFE;
    std::uint16_t align = channels * f.container / 8;
    tag(h, "RIFF");
    put32(h, 4 + 8 + (ext ? 40 : 16) + 8 + databytes);
    tag(h, "WAVE");
    tag(h, "fmt ");
    put32(h, ext ? 40 : 16);
    put16(h, f.formattag);
    put16(h, channels);
    put32(h, 48000);
    put32(h, 48000u * align);
    put16(h, align);
    put16(h, ext ? f.container : f.validbits);
    if (ext) {
        static const std::uint8_t pcm[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                             0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        put16(h, 22);
        put16(h, f.validbits);
        put32(h, 0);
        h.insert(h.end(), pcm, pcm + 16);
    }
    tag(h, "data");
    put32(h, databytes);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(h.data(), 1, h.size(), out);
    std::vector<std::uint8_t> block(1 << 20);
    std::uint32_t x = 12345;
    for (auto& byte : block) byte = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    for (std::uint32_t done = 0; done < databytes; done += block.size())
        std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
    return path;
}

void BM_sndreadfloats(benchmark::State& state) {
    const Format& f = formats[state.range(0)];
    std::string path = makefile(f);
    int fd = sndopenfile(path.c_str(), 1, 0);
    if (fd < 0) {
        state.SkipWithError(sferrstr());
        return;
    }
    std::vector<float> buf(frames * channels);
    for (auto _ : state) {
        sndsetpos(fd, 0, 0);
        while (sndreadfloats(buf.data(), frames * channels, fd, 0) > 0)
            benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * databytes);
    state.SetLabel(f.name);
    sndclosefile(fd);
    std::remove(path.c_str());
}
BENCHMARK(BM_sndreadfloats)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The reference: the same file's bytes through read() in the same request sizes, nothing else.
void BM_plainread(benchmark::State& state) {
    std::string path = makefile(formats[1]);
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> buf(32768);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        while (read(fd, buf.data(), buf.size()) > 0) benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * databytes);
    close(fd);
    std::remove(path.c_str());
}
BENCHMARK(BM_plainread)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kelvaton-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    sfstartup("read_bench");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rmdir(dir.c_str());
    return 0;
}
