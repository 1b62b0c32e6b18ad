#include "field/binaural.h"

#include "field/convolver.h"
#include "field/finite.h"
#include "field/headphoneeq.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace field {

namespace {

// The designs made so far, newest last: a set is designed once per order, rate and method (a
// Stop and Play, a new file of the same order, a tracker's shorter period reuse it).
struct Design {
    std::string sofa;
    long long size = 0, mtime = 0;
    int order = 0, rate = 0;
    BinauralMethod method = BinauralMethod::magls;
    std::shared_ptr<const BinauralFilters> filters;
};
// Play on the window thread and a whole-file job on the worker may both set up: the list is
// never changed in place, only replaced whole by a longer copy, so that either reads a whole one.
using Designs = std::vector<Design>;
std::atomic<std::shared_ptr<const Designs>>& designs() {
    static std::atomic<std::shared_ptr<const Designs>> kept{std::make_shared<const Designs>()};
    return kept;
}

std::string& keptfolder() {
    static std::string folder;
    return folder;
}

// A design kept between runs: a line saying what it is of, then its floats as they are in memory.
constexpr const char* keptmagic = "kelvaton binaural design 1";

std::string keptname(const std::string& key) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(key));
    return (std::filesystem::path(keptfolder()) / (std::string("binaural-") + hex)).string();
}

std::string keyof(const std::string& sofa, long long size, long long mtime, int order, int rate,
                  BinauralMethod method) {
    return sofa + '\n' + std::to_string(size) + ' ' + std::to_string(mtime) + ' ' +
           std::to_string(order) + ' ' + std::to_string(rate) + ' ' + std::to_string(int(method));
}

std::shared_ptr<const BinauralFilters> readkept(const std::string& key, int order, int rate) {
    if (keptfolder().empty()) return nullptr;
    std::ifstream in(keptname(key), std::ios::binary);
    std::string magic;
    if (!std::getline(in, magic) || magic != keptmagic) return nullptr;
    // The key's two lines, as written.
    std::string first, second;
    if (!std::getline(in, first) || !std::getline(in, second) || first + '\n' + second != key)
        return nullptr;
    BinauralFilters f;
    f.order = order;
    f.rate = rate;
    std::uint64_t count = 0;
    if (!in.read(reinterpret_cast<char*>(&f.taps), sizeof f.taps) ||
        !in.read(reinterpret_cast<char*>(&count), sizeof count) || f.taps <= 0 ||
        f.taps > (1 << 20) || count != 2 * std::uint64_t(f.acns()) * std::uint64_t(f.taps))
        return nullptr;
    f.h.resize(count);
    if (!in.read(reinterpret_cast<char*>(f.h.data()), std::streamsize(count * sizeof(float))) ||
        in.peek() != std::char_traits<char>::eof())
        return nullptr;
    for (float v : f.h)
        if (!std::isfinite(v)) return nullptr;
    return std::make_shared<const BinauralFilters>(std::move(f));
}

// Written whole under a name of this process's, then given the design's own: a reader never
// finds half of one.
void writekept(const std::string& key, const BinauralFilters& f) {
    if (keptfolder().empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(keptfolder(), ec);
    const std::string name = keptname(key);
    const std::string part = name + ".part-" + std::to_string(::getpid()) + "-" +
                             std::to_string(std::hash<const void*>{}(&f));
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        const std::uint64_t count = f.h.size();
        out << keptmagic << '\n' << key << '\n';
        out.write(reinterpret_cast<const char*>(&f.taps), sizeof f.taps);
        out.write(reinterpret_cast<const char*>(&count), sizeof count);
        out.write(reinterpret_cast<const char*>(f.h.data()),
                  std::streamsize(count * sizeof(float)));
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(part, ec);
            return;
        }
    }
    if (std::rename(part.c_str(), name.c_str()) != 0) std::filesystem::remove(part, ec);
}

std::shared_ptr<const BinauralFilters> designfor(const std::string& sofa, int order, int rate,
                                                 BinauralMethod method, std::string* why,
                                                 const std::function<bool()>& keepgoing) {
    struct stat st;
    if (::stat(sofa.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    const long long size = st.st_size,
                    mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    auto& kept = designs();
    for (const Design& d : *kept.load())
        if (d.sofa == sofa && d.size == size && d.mtime == mtime && d.order == order &&
            d.rate == rate && d.method == method)
            return d.filters;
    const auto cancelled = [&] {
        if (!keepgoing || keepgoing()) return false;
        *why = "cancelled";
        return true;
    };
    const std::string key = keyof(sofa, size, mtime, order, rate, method);
    std::shared_ptr<const BinauralFilters> filters = readkept(key, order, rate);
    if (!filters) {
        HrtfSet set;
        if (cancelled() || !loadhrtf(sofa, rate, &set, why) || cancelled()) return nullptr;
        BinauralFilters designed = designbinaural(set, order, method, keepgoing);
        if (cancelled()) return nullptr;
        writekept(key, designed);
        filters = std::make_shared<const BinauralFilters>(std::move(designed));
    }
    std::shared_ptr<const Designs> was = kept.load();
    for (;;) {
        auto now = std::make_shared<Designs>(*was);
        if (now->size() >= 4) now->erase(now->begin());
        now->push_back({sofa, size, mtime, order, rate, method, filters});
        if (kept.compare_exchange_weak(was, std::shared_ptr<const Designs>(std::move(now)))) break;
    }
    return filters;
}

} // namespace

void keepdesignsin(const std::string& folder) { keptfolder() = folder; }

struct BinauralRenderer::Impl {
    int block = 0;
    Sn3dChannels in;
    std::shared_ptr<const BinauralFilters> filters;
    Convolver convolver;
    std::vector<float> planar; // acns x partition
    std::vector<float> ears;   // 2 x partition
    std::vector<const float*> inputs;
    float* outputs[2] = {};
};

BinauralRenderer::BinauralRenderer() = default;
BinauralRenderer::~BinauralRenderer() = default;

bool BinauralRenderer::configure(int channels, bool ambix, int rate, const std::string& sofa,
                                 int blockframes, std::string* why, BinauralMethod method,
                                 const std::string& headphoneeq,
                                 const std::function<bool()>& keepgoing) {
    impl.reset();
    auto made = std::make_unique<Impl>();
    if (!made->in.configure(channels, ambix ? Layout::ambix : Layout::fuma) || blockframes <= 0 ||
        rate <= 0) {
        *why = "no B-format layout the renderer takes";
        return false;
    }
    made->filters = designfor(sofa, made->in.order, rate, method, why, keepgoing);
    if (!made->filters) return false;
    if (!headphoneeq.empty()) {
        HeadphoneEq eq;
        std::string problem;
        if (!loadheadphoneeq(headphoneeq, rate, &eq, &problem)) {
            *why = "headphone EQ " + headphoneeq + ": " + problem;
            return false;
        }
        made->filters = std::make_shared<const BinauralFilters>(equalised(*made->filters, eq));
    }
    const BinauralFilters& f = *made->filters;
    made->block = blockframes;
    // Partitions of 1024 frames where the block divides into them: the short period taken with a
    // head tracker and the whole blocks otherwise cost alike per frame.
    const int partition = blockframes % 1024 == 0 ? 1024 : blockframes;
    const int acns = f.acns();
    std::vector<const float*> taps;
    for (int ear = 0; ear < 2; ++ear)
        for (int m = 0; m < acns; ++m) taps.push_back(f.filter(ear, m));
    made->convolver.configure(acns, 2, partition, taps, f.taps);
    made->planar.assign(std::size_t(acns) * std::size_t(partition), 0.0f);
    made->ears.assign(2 * std::size_t(partition), 0.0f);
    for (int m = 0; m < acns; ++m)
        made->inputs.push_back(made->planar.data() + std::size_t(m) * std::size_t(partition));
    made->outputs[0] = made->ears.data();
    made->outputs[1] = made->ears.data() + partition;
    impl = std::move(made);
    return true;
}

void BinauralRenderer::render(const float* in, int frames, float* out) {
    Impl& r = *impl;
    const int n = std::clamp(frames, 0, r.block);
    const auto channels = std::size_t(r.in.channels);
    const auto block = std::size_t(r.block);
    // A non-finite sample would ring in the convolution's delay line for good: that block is
    // silent and the renderer starts afresh.
    if (!allfinite(in, std::size_t(n) * channels)) {
        r.convolver.reset();
        std::fill(out, out + 2 * block, 0.0f);
        return;
    }
    const int partition = r.convolver.block();
    const std::size_t p = std::size_t(partition);
    for (int from = 0; from < r.block; from += partition) {
        // Each file channel into its harmonic's row, one channel at a time; the harmonics a
        // mixed-order file lacks stay silent, as does the part of a short block past its end.
        const int count = std::clamp(n - from, 0, partition);
        if (count < partition || r.in.channels < r.in.acns)
            std::fill(r.planar.begin(), r.planar.end(), 0.0f);
        for (std::size_t c = 0; c < channels; ++c) {
            const float g = r.in.tosn3d[c];
            float* to = r.planar.data() + std::size_t(r.in.acn[c]) * p;
            const float* src = in + std::size_t(from) * channels + c;
            for (int i = 0; i < count; ++i) to[i] = src[std::size_t(i) * channels] * g;
        }
        r.convolver.process(r.inputs.data(), r.outputs);
        float* o = out + 2 * std::size_t(from);
        for (int i = 0; i < partition; ++i) {
            o[2 * i] = r.outputs[0][i];
            o[2 * i + 1] = r.outputs[1][i];
        }
    }
    if (!allfinite(out, 2 * block)) {
        r.convolver.reset();
        std::fill(out, out + 2 * block, 0.0f);
    }
}

int BinauralRenderer::blockframes() const { return impl ? impl->block : 0; }

void BinauralRenderer::reset() {
    if (impl) impl->convolver.reset();
}

} // namespace field
