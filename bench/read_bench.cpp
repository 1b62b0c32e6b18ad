// Read speed of sndreadfloats for every readable sample type, against a plain read() of the same
// file. Each file holds 64 MiB of sample data in four channels; the player's request size is used.
#include "benchfiles.h"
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

const std::uint32_t databytes = benchdatabytes(64u << 20);
constexpr int channels = 4;
constexpr int frames = 4096;

// The format tag is 1 for integer PCM, 3 for float and 0xFFFE for extensible, where container and
// valid bits are stored separately.
struct Format {
    const char* name;
    std::uint16_t formattag, container, validbits;
};

// Indexed by the benchmarks: BM_sndreadfloats runs over 0 to 6, so a new row needs a wider range,
// and BM_plainread takes row 1.
const Format formats[] = {
    {"8-bit", 1, 8, 8},      {"16-bit", 1, 16, 16},        {"24-bit", 1, 24, 24},
    {"20-in-24", 1, 24, 20}, {"24-in-32", 0xFFFE, 32, 24}, {"32-bit int", 1, 32, 32},
    {"float", 3, 32, 32},
};

std::string dir;

// Returns the path of a new file, which the caller removes.
std::string makefile(const Format& f) {
    std::string path = dir + "/" + f.name + ".wav";
    // Taken from the container, not the valid bits: 20-in-24 in four channels has frames of 12
    // bytes, and its plain fmt chunk says 20 bits beside that alignment.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * f.container / 8);
    const fx::Bytes fmt =
        f.formattag == 0xFFFE
            ? fx::fmtextbody(channels, 48000, f.container, f.validbits, 0, fx::guid_pcm)
            : fx::fmtbody(f.formattag, channels, 48000, f.validbits, align);
    const fx::Bytes fmtchunk = fx::chunk("fmt ", fmt);
    fx::Bytes h;
    // Counts the WAVE tag (4), the fmt chunk, the data chunk's tag and size (8) and the samples.
    h.tag("RIFF").le32(4 + static_cast<std::uint32_t>(fmtchunk.size()) + 8 + databytes).tag("WAVE");
    h.add(fmtchunk).tag("data").le32(databytes);
    if (!writebenchfile(path, h, databytes, f.formattag == 3)) std::abort();
    return path;
}

void BM_sndreadfloats(benchmark::State& state) {
    const Format& f = formats[state.range(0)];
    // Made before the timed loop, so writing the file is not measured, though it also leaves the
    // bytes in the page cache.
    std::string path = makefile(f);
    int fd = sndopenfile(path.c_str(), 1, 0);
    if (fd < 0) {
        state.SkipWithError(sferrstr());
        return;
    }
    std::vector<float> buf(frames * channels);
    for (auto _ : state) {
        // Back to the first frame, or every iteration after the first would find the end of the
        // data at once.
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
    // 4096 frames of four 16-bit channels: 4096 * 4 * 2 = 32768 bytes, matching the 16-bit row
    // read here.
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
    // Works because each benchmark has removed its own file by now; rmdir refuses a folder that is
    // not empty.
    rmdir(dir.c_str());
    return 0;
}
