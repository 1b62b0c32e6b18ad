// sndreadfloats side by side with libsndfile's sf_readf_float and a plain read() of the same bytes,
// on files of 256 MiB made here, in requests of 4096 frames with the page cache warm. Only ratios
// within one run mean anything on a shared machine: run with --benchmark_repetitions=5 and compare
// the medians.
#include "benchfiles.h"
#include "snd/snd.h"

#include <benchmark/benchmark.h>

#ifdef KELVATON_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The size aimed at, not the exact one: databytes rounds it down to whole frames for each kind.
const std::uint32_t targetbytes = benchdatabytes(256u << 20);
constexpr int frames = 4096;

struct Kind {
    const char* name;
    bool aiff;
    std::uint16_t channels, container, validbits;
    const std::uint8_t* guid; // extensible WAVE; none: a plain fmt chunk
    bool isfloat;
};

// The order counts: main makes one file per row first, and takes a file whose index is past the
// end of this table for one that libsndfile wrote.
const Kind kinds[] = {
    {"16-bit stereo WAVE", false, 2, 16, 16, nullptr, false},
    {"24-bit 4-ch amb", false, 4, 24, 24, fx::guid_bpcm, false},
    {"24-in-32 4-ch amb", false, 4, 32, 24, fx::guid_bpcm, false},
    {"float 4-ch amb", false, 4, 32, 32, fx::guid_bfloat, true},
    {"16-bit stereo AIFF", true, 2, 16, 16, nullptr, false},
    {"24-bit stereo AIFF", true, 2, 24, 24, nullptr, false},
};

// Set by main before the first file is made, since each path is built from it.
std::string dir;

// The sample bytes of a file, cut to whole frames. With a target of 268435456 bytes, 24-bit in
// four channels has frames of 12 bytes, so 22369621 frames and 268435452 bytes.
std::uint32_t databytes(const Kind& k) {
    const std::uint32_t frame = k.channels * k.container / 8u;
    return targetbytes / frame * frame;
}

// The header up to the first sample byte, through the tests' fixture writer.
fx::Bytes header(const Kind& k) {
    const std::uint32_t n = databytes(k);
    fx::Bytes h;
    if (k.aiff) {
        fx::Bytes comm =
            fx::chunkbe("COMM", fx::commbody(k.channels, n / (k.channels * k.container / 8u),
                                             k.container, 48000));
        // The FORM size counts what follows it: 4 bytes for the AIFF tag, the COMM chunk, 16 for
        // the SSND tag, size, offset and block size, and the samples.
        h.tag("FORM")
            .be32(4 + static_cast<std::uint32_t>(comm.size()) + 16 + n)
            .tag("AIFF")
            .add(comm);
        // Offset and block size belong to the SSND chunk, hence n + 8. Both are zero, so the first
        // sample follows directly.
        return h.tag("SSND").be32(n + 8).be32(0).be32(0);
    }
    fx::Bytes fmt = k.guid ? fx::fmtextbody(k.channels, 48000, k.container, k.validbits, 0, k.guid)
                           : fx::fmtbody(1, k.channels, 48000, k.container);
    fx::Bytes fmtchunk = fx::chunk("fmt ", fmt);
    // The RIFF size covers the WAVE tag (4), the fmt chunk, the data chunk's tag and size (8) and
    // the samples. Frames here have an even number of bytes, so no padding byte is needed after
    // the data.
    h.tag("RIFF").le32(4 + static_cast<std::uint32_t>(fmtchunk.size()) + 8 + n).tag("WAVE");
    return h.add(fmtchunk).tag("data").le32(n);
}

struct File {
    std::string path;
    std::uint32_t data;
    std::uint16_t blockalign;
};

File makefile(const Kind& k) {
    File f{dir + "/" + k.name + (k.aiff ? ".aif" : ".amb"), databytes(k),
           static_cast<std::uint16_t>(k.channels * k.container / 8)};
    // Without its file a benchmark has nothing to measure, so a failed write ends the run.
    if (!writebenchfile(f.path, header(k), f.data, k.isfloat)) std::abort();
    return f;
}

// The baseline: the file's bytes are fetched but not converted. Each read asks for as many bytes
// as 4096 frames take in the file, 49152 for 24-bit in four channels.
void plainread(benchmark::State& state, const File* f) {
    int fd = open(f->path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> buf(std::size_t(frames) * f->blockalign);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        while (read(fd, buf.data(), buf.size()) > 0) benchmark::DoNotOptimize(buf.data());
    }
    // Counted in bytes of sample data in the file, not of floats delivered, so that the rates of
    // all three readers can be compared.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * f->data);
    close(fd);
}

// Opening and closing stay outside the timed loop, so only seeking, reading and conversion are
// measured.
void ours(benchmark::State& state, const File* f, int channels) {
    int fd = sndopenfile(f->path.c_str(), 1, 0);
    if (fd < 0) {
        state.SkipWithError(sferrstr());
        return;
    }
    std::vector<float> buf(std::size_t(frames) * channels);
    for (auto _ : state) {
        // The previous iteration stopped at the end of the data; without going back, the next
        // would read nothing.
        sndsetpos(fd, 0, 0);
        // The request is counted in samples, frames times channels, where sf_readf_float takes
        // frames.
        while (sndreadfloats(buf.data(), frames * channels, fd, 0) > 0)
            benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * f->data);
    sndclosefile(fd);
}

#ifdef KELVATON_HAVE_SNDFILE
// The same kind of file as libsndfile writes it (its own header layout), with the same noise;
// none for 24-in-32, which it does not write.
bool makesndfile(const Kind& k, File* f) {
    if (k.container == 32 && k.validbits == 24) return false;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = k.channels;
    const int subtype = k.isfloat           ? SF_FORMAT_FLOAT
                        : k.container == 16 ? SF_FORMAT_PCM_16
                                            : SF_FORMAT_PCM_24;
    info.format = (k.aiff ? SF_FORMAT_AIFF : k.guid ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subtype;
    *f = File{dir + "/" + k.name + " by libsndfile" + (k.aiff ? ".aif" : ".amb"), databytes(k),
              static_cast<std::uint16_t>(k.channels * k.container / 8)};
    SNDFILE* sf = sf_open(f->path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    // This has to come before the first samples are written, as it changes what kind of header the
    // file gets.
    if (k.guid) sf_command(sf, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT);
    // Noise as the fixtures have it: within +-1 for floats, any bytes otherwise.
    std::vector<std::uint8_t> block(std::size_t(1 << 20) / f->blockalign * f->blockalign);
    std::uint32_t x = 12345;
    // The callers take the upper bits, because the low bits of such a generator repeat after short
    // periods.
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    for (std::size_t i = 0; i < block.size(); i += k.isfloat ? 4 : 1) {
        if (k.isfloat) {
            // Sixteen bits read as signed and divided by 32768 give -1 up to just below 1: 16384
            // becomes 0.5, -32768 becomes -1.
            float v = static_cast<float>(static_cast<std::int16_t>(next() >> 16)) / 32768.0f;
            std::memcpy(&block[i], &v, 4);
        } else {
            block[i] = static_cast<std::uint8_t>(next() >> 16);
        }
    }
    // sf_write_raw takes whole frames only. The block holds a whole number of them (1048572 bytes
    // at 12 per frame) and so does f->data, which leaves the shorter last part whole too.
    for (std::uint32_t done = 0; done < f->data;) {
        const auto part =
            std::min<std::uint32_t>(f->data - done, static_cast<std::uint32_t>(block.size()));
        if (sf_write_raw(sf, block.data(), part) != part) break;
        done += part;
    }
    return sf_close(sf) == 0;
}

// The same loop as in ours, with the file opened once and rewound per iteration, so that the two
// differ only in the library.
void theirs(benchmark::State& state, const File* f, int channels) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(f->path.c_str(), SFM_READ, &info);
    if (!sf) {
        state.SkipWithError(sf_strerror(nullptr));
        return;
    }
    std::vector<float> buf(std::size_t(frames) * channels);
    for (auto _ : state) {
        sf_seek(sf, 0, SEEK_SET);
        while (sf_readf_float(sf, buf.data(), frames) > 0) benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * f->data);
    sf_close(sf);
}
#endif

} // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kelvaton-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    sfstartup("compare_bench");
    benchmark::Initialize(&argc, argv);
#ifndef KELVATON_HAVE_SNDFILE
    std::puts("built without libsndfile: the comparison with sf_readf_float is skipped");
#endif
    // Our fixtures, then (with libsndfile) the same kinds as libsndfile writes them.
    std::vector<File> files;
    // Runs parallel to files: a kind that makesndfile turns down is left out of both, so an index
    // into files would not lead to the right row of kinds.
    std::vector<const Kind*> of;
    files.reserve(2 * std::size(kinds));
    for (const Kind& k : kinds) {
        files.push_back(makefile(k));
        of.push_back(&k);
    }
#ifdef KELVATON_HAVE_SNDFILE
    for (const Kind& k : kinds) {
        File f;
        if (!makesndfile(k, &f)) continue;
        files.push_back(f);
        of.push_back(&k);
    }
#endif
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The benchmarks keep this pointer until they run. It is taken only after the last
        // push_back, since growth of the vector could move the files.
        const File* f = &files[i];
        const int ch = of[i]->channels;
        const std::string name =
            std::string(of[i]->name) + (i >= std::size(kinds) ? " by libsndfile" : "");
        // Real time rather than CPU time, so that waiting inside the system calls is counted.
        benchmark::RegisterBenchmark(("read()/" + name).c_str(), plainread, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#ifdef KELVATON_HAVE_SNDFILE
        benchmark::RegisterBenchmark(("sf_readf_float/" + name).c_str(), theirs, f, ch)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
        benchmark::RegisterBenchmark(("sndreadfloats/" + name).c_str(), ours, f, ch)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The files go first, as rmdir removes only an empty folder.
    for (const File& f : files) std::remove(f.path.c_str());
    rmdir(dir.c_str());
    return 0;
}
