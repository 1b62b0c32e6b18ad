#include "field/binaural.h"

#include "field/ambisonics.h"
#include "field/finite.h"

#include <spatialaudio/Ambisonics.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace field {

struct BinauralRenderer::Impl {
    CAmbisonicBinauralizer binauralizer;
    CBFormat bformat;
    int block = 0;
    int channels = 0;
    // Per file channel: the renderer's (ACN) channel and the factor to SN3D.
    std::vector<unsigned> target;
    std::vector<float> gain;
    std::vector<float> channel, left, right;
};

BinauralRenderer::BinauralRenderer() = default;
BinauralRenderer::~BinauralRenderer() = default;

bool BinauralRenderer::configure(int channels, bool ambix, int rate, const std::string& sofa,
                                 int blockframes, std::string* why) {
    impl.reset();
    const int order = ambix ? ambixorder(channels) : fumaorder(channels);
    if (order == 0 || order > 3 || blockframes <= 0 || rate <= 0) {
        *why = "no B-format layout the renderer takes";
        return false;
    }
    // The library answers only yes or no: say why where we can. Only a regular file: opening a
    // FIFO or a device would wait for a writer that never comes.
    struct stat st;
    if (::stat(sofa.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    std::FILE* f = std::fopen(sofa.c_str(), "rb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    auto made = std::make_unique<Impl>();
    unsigned tail = 0;
    if (!made->binauralizer.Configure(unsigned(order), true, unsigned(rate), unsigned(blockframes),
                                      tail, sofa)) {
        *why = "not a head-related set that can be used";
        return false;
    }
    made->bformat.Configure(unsigned(order), true, unsigned(blockframes));
    made->block = blockframes;
    made->channels = channels;
    for (int c = 0; c < channels; ++c) {
        if (ambix) {
            made->target.push_back(unsigned(c));
            made->gain.push_back(1.0f);
        } else {
            const FumaComponent& k = fumacomponents[(*fumalayout(channels))[std::size_t(c)]];
            made->target.push_back(unsigned(k.acn));
            made->gain.push_back(static_cast<float>(k.tosn3d));
        }
    }
    made->channel.assign(std::size_t(blockframes), 0.0f);
    made->left.assign(std::size_t(blockframes), 0.0f);
    made->right.assign(std::size_t(blockframes), 0.0f);
    impl = std::move(made);
    return true;
}

void BinauralRenderer::render(const float* in, int frames, float* out) {
    Impl& r = *impl;
    const auto n = std::size_t(std::clamp(frames, 0, r.block));
    const auto channels = std::size_t(r.channels);
    r.bformat.Reset(); // components the file lacks stay silent
    for (std::size_t c = 0; c < channels; ++c) {
        const float g = r.gain[c];
        for (std::size_t i = 0; i < n; ++i) r.channel[i] = in[i * channels + c] * g;
        std::fill(r.channel.begin() + std::ptrdiff_t(n), r.channel.end(), 0.0f);
        r.bformat.InsertStream(r.channel.data(), r.target[c], unsigned(r.block));
    }
    float* ears[2] = {r.left.data(), r.right.data()};
    r.binauralizer.Process(&r.bformat, ears);
    // A non-finite sample would ring in the convolution's overlap for good: that block is
    // silent and the renderer starts afresh.
    const auto block = std::size_t(r.block);
    if (!allfinite(r.left.data(), block) || !allfinite(r.right.data(), block)) {
        r.binauralizer.Reset();
        std::fill(out, out + 2 * block, 0.0f);
        return;
    }
    for (std::size_t i = 0; i < block; ++i) {
        out[2 * i] = r.left[i];
        out[2 * i + 1] = r.right[i];
    }
}

int BinauralRenderer::blockframes() const { return impl ? impl->block : 0; }

void BinauralRenderer::reset() {
    if (impl) impl->binauralizer.Reset();
}

} // namespace field
