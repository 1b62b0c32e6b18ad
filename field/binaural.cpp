#include "field/binaural.h"

#include "field/convolver.h"
#include "field/finite.h"
#include "field/headphoneeq.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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
    HrtfSet set;
    if (cancelled() || !loadhrtf(sofa, rate, &set, why) || cancelled()) return nullptr;
    BinauralFilters designed = designbinaural(set, order, method, keepgoing);
    if (cancelled()) return nullptr;
    auto filters = std::make_shared<const BinauralFilters>(std::move(designed));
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
