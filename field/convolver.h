// Many inputs filtered and summed into a few outputs, at the speed of the FFT: uniformly
// partitioned overlap-save convolution (each filter cut into partitions of the block length,
// their spectra multiplied with a delay line of the inputs' spectra and summed before one
// inverse transform per output). Set up once; process allocates nothing and takes no lock.
#pragma once

#include <memory>
#include <vector>

namespace field {

class Convolver {
  public:
    Convolver();
    ~Convolver();
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // filters[o * inputs + i] filters input i into output o: taps each. Blocks of block frames.
    // FFTW's planner is not reentrant: set up on one thread at a time.
    void configure(int inputs, int outputs, int block, const std::vector<const float*>& filters,
                   int taps);
    int block() const;
    // One block: input i at in[i] (block frames each), output o into out[o].
    void process(const float* const* in, float* const* out);
    void reset(); // silence in the delay lines: a new stream

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace field
