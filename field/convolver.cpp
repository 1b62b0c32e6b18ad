/*
 * Convolves blocks of several inputs with a matrix of filters in the frequency domain. configure
 * turns each filter partition into a spectrum once; process then transforms each input's newest
 * block, multiplies the stored input spectra by the filters' and transforms each output's sum
 * back. The delay line and the last input blocks carry over between calls, so blocks must arrive
 * in stream order, and configure must come before process. All transforms share one time buffer
 * and one spectrum buffer, so an instance can run only one process call at a time.
 */
#include "field/convolver.h"
#include "field/plans.h"

#include <fftw3.h>

#include <algorithm>

namespace field {

namespace {
// FFTW's aligned storage, freed with it.
struct Floats {
    float* p = nullptr;
    // Zeroed because FFTW's allocation is not: the delay line and the previous blocks must start
    // as silence.
    explicit Floats(std::size_t n) : p(fftwf_alloc_real(n)) { std::fill(p, p + n, 0.0f); }
    ~Floats() { fftwf_free(p); }
    Floats(const Floats&) = delete;
    Floats& operator=(const Floats&) = delete;
};
} // namespace

struct Convolver::Impl {
    int inputs, outputs, block, parts, bins;
    // Spectra are kept split, real parts then imaginary parts, so that the products vectorise.
    Floats filters;  // [output][input][part]: bins real, bins imaginary
    Floats history;  // [input][part]: the inputs' spectra, newest at 'newest'
    Floats previous; // [input]: the last block, the first half of the next transform
    Floats time;     // 2 block
    Floats spectrum; // interleaved, as FFTW gives it: bins complex
    Floats sum;      // per output: bins real, bins imaginary
    int newest = 0;
    // Both plans are bound to time and spectrum, so data is copied into and out of those two for
    // every transform.
    fftwf_plan forward, backward;

    Impl(int i, int o, int b, int p)
        : inputs(i), outputs(o), block(b), parts(p), bins(b + 1),
          filters(std::size_t(o) * std::size_t(i) * std::size_t(p) * 2 * std::size_t(b + 1)),
          history(std::size_t(i) * std::size_t(p) * 2 * std::size_t(b + 1)),
          previous(std::size_t(i) * std::size_t(b)), time(2 * std::size_t(b)),
          spectrum(2 * std::size_t(b + 1)), sum(2 * std::size_t(o) * std::size_t(b + 1)) {
        // This local bins is the complex view of spectrum and hides the integer member of the same
        // name. A real transform of 2b samples has b + 1 complex bins: 257 for a block of 256.
        auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.p);
        safeplanning();
        // FFTW_ESTIMATE plans without running trial transforms, so the buffers keep their zeros.
        forward = fftwf_plan_dft_r2c_1d(2 * b, time.p, bins, FFTW_ESTIMATE);
        backward = fftwf_plan_dft_c2r_1d(2 * b, bins, time.p, FFTW_ESTIMATE);
    }
    ~Impl() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
    }
    // Spectra lie output by output, then input, then partition. With 4 inputs and 3 parts,
    // filter(1, 2, 1) starts after (1 * 4 + 2) * 3 + 1 = 19 spectra of 2 * bins floats each.
    float* filter(int o, int i, int part) const {
        return filters.p +
               ((std::size_t(o) * std::size_t(inputs) + std::size_t(i)) * std::size_t(parts) +
                std::size_t(part)) *
                   2 * std::size_t(bins);
    }
    float* spectrumof(int i, int part) const {
        return history.p +
               (std::size_t(i) * std::size_t(parts) + std::size_t(part)) * 2 * std::size_t(bins);
    }
};

Convolver::Convolver() = default;
Convolver::~Convolver() = default;

int Convolver::block() const { return impl ? impl->block : 0; }

void Convolver::configure(int inputs, int outputs, int block,
                          const std::vector<const float*>& filters, int taps) {
    // Rounds up: 1000 taps in blocks of 256 make 4 partitions, the last holding 232 taps. Zero
    // taps still get one partition, all zeros, which gives silence.
    const int parts = std::max(1, (taps + block - 1) / block);
    impl = std::make_unique<Impl>(inputs, outputs, block, parts);
    Impl& c = *impl;
    // Each partition zero-padded to two blocks; scaled here by the inverse transform's 1/2B.
    const float scale = 1.0f / float(2 * block);
    for (int o = 0; o < outputs; ++o)
        for (int i = 0; i < inputs; ++i)
            for (int part = 0; part < parts; ++part) {
                // The buffer is shared by all partitions, so a short last one would otherwise keep
                // taps of the one before it.
                std::fill(c.time.p, c.time.p + 2 * block, 0.0f);
                const float* f = filters[std::size_t(o * inputs + i)];
                const int from = part * block, n = std::min(block, taps - from);
                for (int k = 0; k < n; ++k) c.time.p[k] = f[from + k] * scale;
                fftwf_execute(c.forward);
                float* to = c.filter(o, i, part);
                for (int k = 0; k < c.bins; ++k) {
                    to[k] = c.spectrum.p[2 * k];
                    to[c.bins + k] = c.spectrum.p[2 * k + 1];
                }
            }
}

// The filters stay. newest is left where it is, since with every slot silent the starting slot
// makes no difference.
void Convolver::reset() {
    if (!impl) return;
    Impl& c = *impl;
    std::fill(c.history.p,
              c.history.p + std::size_t(c.inputs) * std::size_t(c.parts) * 2 * std::size_t(c.bins),
              0.0f);
    std::fill(c.previous.p, c.previous.p + std::size_t(c.inputs) * std::size_t(c.block), 0.0f);
}

void Convolver::process(const float* const* in, float* const* out) {
    Impl& c = *impl;
    const int b = c.block, bins = c.bins;
    // Moves on once per block, before the loop, so that all inputs write to the same slot, which
    // held the oldest spectra.
    c.newest = (c.newest + 1) % c.parts;
    for (int i = 0; i < c.inputs; ++i) {
        float* prev = c.previous.p + std::size_t(i) * std::size_t(b);
        std::copy(prev, prev + b, c.time.p);
        std::copy(in[i], in[i] + b, c.time.p + b);
        // Only after the old block has been copied to time. All inputs are read before any output
        // is written, so an output may share an input's buffer.
        std::copy(in[i], in[i] + b, prev);
        fftwf_execute(c.forward);
        float* to = c.spectrumof(i, c.newest);
        for (int k = 0; k < bins; ++k) {
            to[k] = c.spectrum.p[2 * k];
            to[bins + k] = c.spectrum.p[2 * k + 1];
        }
    }
    // Each input's spectra read once, into every output's sum.
    std::fill(c.sum.p, c.sum.p + 2 * std::size_t(bins) * std::size_t(c.outputs), 0.0f);
    for (int i = 0; i < c.inputs; ++i)
        for (int part = 0; part < c.parts; ++part) {
            // Partition part starts part blocks into the filter, so it meets the input of that
            // many blocks ago. With newest 1 and 4 parts, part 3 reads slot (1 - 3 + 4) % 4 = 2;
            // adding parts keeps the remainder from going negative.
            const float* x = c.spectrumof(i, (c.newest - part + c.parts) % c.parts);
            const float *xr = x, *xi = x + bins;
            for (int o = 0; o < c.outputs; ++o) {
                const float* h = c.filter(o, i, part);
                const float *hr = h, *hi = h + bins;
                float* sr = c.sum.p + 2 * std::size_t(bins) * std::size_t(o);
                float* si = sr + bins;
                for (int k = 0; k < bins; ++k) {
                    sr[k] += xr[k] * hr[k] - xi[k] * hi[k];
                    si[k] += xr[k] * hi[k] + xi[k] * hr[k];
                }
            }
        }
    for (int o = 0; o < c.outputs; ++o) {
        const float* sr = c.sum.p + 2 * std::size_t(bins) * std::size_t(o);
        const float* si = sr + bins;
        for (int k = 0; k < bins; ++k) {
            c.spectrum.p[2 * k] = sr[k];
            c.spectrum.p[2 * k + 1] = si[k];
        }
        // The inverse transform overwrites its input, so spectrum is filled again for each output.
        // Its first half is wrapped around and dropped; from sample b on, a partition of b taps
        // reaches back no further than sample 1.
        fftwf_execute(c.backward);
        // Overlap-save: the second half is the linear convolution's.
        std::copy(c.time.p + b, c.time.p + 2 * b, out[o]);
    }
}

} // namespace field
