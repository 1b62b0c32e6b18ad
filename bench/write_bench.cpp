// Writing new soundfiles: sndcreatefile and sndwritefloats side by side with libsndfile's sf_open
// and sf_writef_float, for the same kinds of file, 64 MiB of float samples in requests of 4096
// frames, into the page cache (a folder under /tmp). Compare the medians of one run
// (--benchmark_repetitions=5).
#include "benchfiles.h"
#include "snd/snd.h"

#include <benchmark/benchmark.h>

#ifdef KELVATON_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// libsndfile's format codes, where it is there to compare with.
#ifdef KELVATON_HAVE_SNDFILE
#define SNDFILEFORMAT(f) (f)
#else
// The argument is dropped before compilation, so the SF_ names in the table need no declaration
// when libsndfile is absent.
#define SNDFILEFORMAT(f) 0
#endif

namespace {

constexpr int frames = 4096;
// The size of the floats handed over, not of the file: as 16-bit samples they take half as much.
const std::uint32_t floatbytes = benchdatabytes(64u << 20);

struct Kind {
    const char* name;
    SfNewFile ours;
    int theirs; // libsndfile's format
};

// Both benchmarks index this table with 0 to 3, so a new row needs both ranges widened.
const Kind kinds[] = {
    {"16-bit stereo WAVE",
     {sfnewwave, 2, 48000, sftype16, 0, 0},
     SNDFILEFORMAT(SF_FORMAT_WAV | SF_FORMAT_PCM_16)},
    {"24-bit 5.1 extensible",
     {sfnewwavex, 6, 48000, sftype24, 0x3F, 0},
     SNDFILEFORMAT(SF_FORMAT_WAVEX | SF_FORMAT_PCM_24)},
    {"float 4-ch B-format",
     {sfnewamb, 4, 48000, sftypefloat, 0, 0},
     SNDFILEFORMAT(SF_FORMAT_WAVEX | SF_FORMAT_FLOAT)},
    {"float 16-ch ambiX",
     {sfnewambix, 16, 48000, sftypefloat, 0, 0},
     SNDFILEFORMAT(SF_FORMAT_WAVEX | SF_FORMAT_FLOAT)},
};

std::string dir;

// Noise within +-1, a request's worth.
std::vector<float> request(int channels) {
    std::vector<float> v(std::size_t(frames) * std::size_t(channels));
    std::uint32_t x = 7;
    // The 32 bits read as signed and divided by 2^31 stay within -1 and 1. From x = 7 the first
    // value is -865315532, which gives about -0.403.
    for (float& s : v) s = float(std::int32_t(x = x * 1103515245u + 12345u)) / 2147483648.0f;
    return v;
}

// Whole requests only, rounded down. For 67108864 bytes, two channels take 32768 bytes a request
// and so 2048 requests; six channels take 98304 and get 682.
long requests(const Kind& k) {
    return long(floatbytes / (4u * frames * unsigned(k.ours.channels)));
}

// Creating and closing the file are inside the timed loop, as they are in BM_libsndfile, so the
// cost of the header counts on both sides. The noise is made beforehand.
void BM_ours(benchmark::State& state) {
    const Kind& k = kinds[state.range(0)];
    const std::vector<float> block = request(k.ours.channels);
    const std::string path = dir + "/ours.wav";
    for (auto _ : state) {
        const int fd = sndcreatefile(path.c_str(), &k.ours);
        for (long i = 0; i < requests(k); ++i)
            if (sndwritefloats(block.data(), int(block.size()), fd) < 0)
                state.SkipWithError(sferrstr());
        if (sndclosefile(fd) != 0) state.SkipWithError(sferrstr());
    }
    // Bytes of float input, from the rounded number of requests, so that file formats of different
    // sample sizes are rated by the same measure.
    state.SetBytesProcessed(state.iterations() * requests(k) * long(block.size()) * 4);
    state.SetLabel(k.name);
    std::remove(path.c_str());
}
BENCHMARK(BM_ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef KELVATON_HAVE_SNDFILE
void BM_libsndfile(benchmark::State& state) {
    const Kind& k = kinds[state.range(0)];
    const std::vector<float> block = request(k.ours.channels);
    const std::string path = dir + "/theirs.wav";
    for (auto _ : state) {
        SF_INFO info{};
        info.channels = k.ours.channels;
        info.samplerate = k.ours.samplerate;
        info.format = k.theirs;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!sf) {
            state.SkipWithError(sf_strerror(nullptr));
            // SkipWithError does not leave the loop by itself, and the calls below need an open
            // file.
            break;
        }
        // Set before any samples are written, since it decides the header. The ambiX kind stays an
        // ordinary extensible WAVE here.
        if (k.ours.kind == sfnewamb)
            sf_command(sf, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT);
        // Counted in frames, where sndwritefloats takes the number of samples, block.size().
        for (long i = 0; i < requests(k); ++i) sf_writef_float(sf, block.data(), frames);
        sf_close(sf);
    }
    state.SetBytesProcessed(state.iterations() * requests(k) * long(block.size()) * 4);
    state.SetLabel(k.name);
    std::remove(path.c_str());
}
BENCHMARK(BM_libsndfile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kelvaton-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::rmdir(dir.c_str());
    return 0;
}
