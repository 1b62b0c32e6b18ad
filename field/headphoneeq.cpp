/*
 * Reads a FIR per ear from a soundfile, checks it, brings it to the playing rate and convolves it
 * into a set of binaural filters. Loading goes through openfirfile, then the limits on length and
 * gain, then resamplefir one ear at a time; equalised later takes the loaded pair and returns new,
 * longer filters. Loading and resampling report failure by returning false, or -1 for the
 * descriptor, and the reason goes to *why where there is one. No state is kept between calls.
 */
#include "field/headphoneeq.h"

#include "field/finite.h"
#include "field/plans.h"
#include "snd/snd.h"

#include <fftw3.h>
#include <samplerate.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace field {

namespace {

// The largest gain of a FIR over frequency, in dB: on a grid of 1024 steps to half the rate,
// each by a turning phasor (no transform to plan, and 16,384 taps take a few tens of ms).
double peakgaindb(const std::vector<float>& fir) {
    // Both ends of the grid are included, 0 and half the rate, so 1025 points are evaluated; at
    // 48000 Hz they lie about 23.4 Hz apart.
    constexpr int steps = 1024;
    double most = 0;
    for (int k = 0; k <= steps; ++k) {
        const double w = M_PI * k / steps;
        const double c = std::cos(w), sn = -std::sin(w);
        double pr = 1, pi = 0, re = 0, im = 0;
        // Each tap is weighted by the phasor, which then turns by -w for the next tap, so cos and
        // sin are called once per frequency.
        for (float v : fir) {
            re += v * pr;
            im += v * pi;
            const double r = pr * c - pi * sn;
            pi = pr * sn + pi * c;
            pr = r;
        }
        most = std::max(most, re * re + im * im);
    }
    // The peak is kept as a squared magnitude, hence 10 and not 20. A FIR of zeros gives minus
    // infinity, which the caller relies on to recognise silence.
    return 10 * std::log10(most);
}

} // namespace

// On success the caller owns the descriptor and closes it with sndclosefile.
int openfirfile(const std::string& path, std::string* why) {
    // Only a regular file: a FIFO or a device would wait for a writer.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return -1;
    }
    const int fd = sndopenfile(path.c_str(), 1, 0);
    if (fd < 0) {
        *why = "not a soundfile that can be read";
        return -1;
    }
    return fd;
}

bool loadheadphoneeq(const std::string& path, int rate, HeadphoneEq* eq, std::string* why) {
    const int fd = openfirfile(path, why);
    if (fd < 0) return false;
    SndProps props{};
    const bool read = sndreadheader(fd, &props) != 0;
    const int channels = props.channels, from = props.samplerate;
    std::vector<float> all;
    // With a rate of 0 or below nothing is read, so the file is refused as empty before anything
    // divides by from.
    if (read && (channels == 1 || channels == 2) && from > 0) {
        std::vector<float> part(4096);
        for (int n; (n = sndreadfloats(part.data(), int(part.size()), fd, 0)) > 0;) {
            all.insert(all.end(), part.begin(), part.begin() + n);
            // One block past the limit is enough to refuse the file, so a huge one is never held
            // whole in memory.
            if (all.size() > std::size_t(longestheadphoneeq * channels)) break;
        }
    }
    sndclosefile(fd);
    if (!read) {
        *why = "not a soundfile that can be read";
        return false;
    }
    if (channels != 1 && channels != 2) {
        *why = "a headphone EQ has one channel or two, not " + std::to_string(channels);
        return false;
    }
    if (all.size() > std::size_t(longestheadphoneeq * channels)) {
        *why = "longer than " + std::to_string(longestheadphoneeq) + " taps";
        return false;
    }
    if (all.empty() || !allfinite(all.data(), all.size())) {
        *why = all.empty() ? "it holds no samples" : "it holds values that are not numbers";
        return false;
    }
    // Samples are interleaved, so a tap is one frame. For example 9000 taps at 48000 Hz become
    // 18000 at 96000 Hz and are refused, though the file itself is under 16384.
    const std::size_t taps = all.size() / std::size_t(channels);
    // The limit holds at the rate played: a filter of few taps at a low rate is many at ours.
    if (double(taps) * rate / from > longestheadphoneeq) {
        *why = "longer than " + std::to_string(longestheadphoneeq) + " taps at " +
               std::to_string(rate) + " Hz";
        return false;
    }
    for (int ear = 0; ear < 2; ++ear) {
        const int c = channels == 2 ? ear : 0;
        std::vector<float> fir(taps);
        for (std::size_t i = 0; i < taps; ++i)
            fir[i] = all[i * std::size_t(channels) + std::size_t(c)];
        const double peak = peakgaindb(fir);
        // Written as a negated comparison so that NaN is refused as well as infinity.
        if (!(std::fabs(peak) <= maxheadphoneeqdb)) {
            char said[96];
            std::snprintf(said, sizeof said,
                          "its gain reaches %+.0f dB; a headphone EQ stays within 40", peak);
            *why = std::isfinite(peak) ? std::string(said) : std::string("it is silent");
            return false;
        }
        if (!resamplefir(&fir, from, rate)) {
            *why = "cannot be resampled to " + std::to_string(rate) + " Hz";
            return false;
        }
        // The first ear is stored before the second is checked, so eq is only to be used when the
        // result is true.
        eq->ear[ear] = std::move(fir);
    }
    return true;
}

bool resamplefir(std::vector<float>* fir, int from, int rate) {
    if (from == rate || fir->empty()) return true;
    // A FIR's taps are samples of a response: resampled as a signal, and scaled so that its gain
    // (a sum of taps per sample period) stays the same.
    const double ratio = double(rate) / from;
    // The 64 extra frames leave room for rounding in the converter's output; the true count comes
    // back in output_frames_gen.
    std::vector<float> out(std::size_t(double(fir->size()) * ratio) + 64);
    SRC_DATA d{};
    d.data_in = fir->data();
    d.input_frames = long(fir->size());
    d.data_out = out.data();
    d.output_frames = long(out.size());
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_BEST_QUALITY, 1) != 0) return false;
    out.resize(std::size_t(d.output_frames_gen));
    // From 48000 to 96000 Hz there are twice as many taps and their sum doubles; dividing by 2
    // restores the gain.
    for (float& v : out) v = float(v / ratio);
    *fir = std::move(out);
    return true;
}

BinauralFilters equalised(const BinauralFilters& f, const HeadphoneEq& eq) {
    BinauralFilters out = f;
    const std::size_t longest = std::max(eq.ear[0].size(), eq.ear[1].size());
    if (longest == 0) return out;
    // The full length of a linear convolution: 256 taps with 1000 give 1255, so n becomes 2048. A
    // transform shorter than that would wrap the tail onto the start.
    out.taps = f.taps + int(longest) - 1;
    int n = 512;
    while (n < out.taps) n *= 2;
    const int bins = n / 2 + 1;
    double* time = fftw_alloc_real(std::size_t(n));
    fftw_complex* a = fftw_alloc_complex(std::size_t(bins));
    fftw_complex* b = fftw_alloc_complex(std::size_t(bins));
    safeplanning();
    fftw_plan toa = fftw_plan_dft_r2c_1d(n, time, a, FFTW_ESTIMATE);
    fftw_plan tob = fftw_plan_dft_r2c_1d(n, time, b, FFTW_ESTIMATE);
    fftw_plan back = fftw_plan_dft_c2r_1d(n, a, time, FFTW_ESTIMATE);
    // Laid out anew because the stride between filters grows from f.taps to out.taps.
    out.h.assign(std::size_t(2 * f.acns()) * std::size_t(out.taps), 0.0f);
    for (int ear = 0; ear < 2; ++ear) {
        std::fill(time, time + n, 0.0);
        std::copy(eq.ear[ear].begin(), eq.ear[ear].end(), time);
        // The ear's spectrum stays in b for all its filters.
        fftw_execute(tob);
        for (int m = 0; m < f.acns(); ++m) {
            std::fill(time, time + n, 0.0);
            std::copy(f.filter(ear, m), f.filter(ear, m) + f.taps, time);
            fftw_execute(toa);
            for (int k = 0; k < bins; ++k) {
                const double re = a[k][0] * b[k][0] - a[k][1] * b[k][1];
                const double im = a[k][0] * b[k][1] + a[k][1] * b[k][0];
                a[k][0] = re;
                a[k][1] = im;
            }
            // The inverse transform overwrites its input a, which the next filter fills again.
            // FFTW does not normalise, hence the division by n below.
            fftw_execute(back);
            float* to = out.h.data() + (std::size_t(ear * f.acns() + m)) * std::size_t(out.taps);
            for (int t = 0; t < out.taps; ++t) to[t] = float(time[t] / n);
        }
    }
    fftw_destroy_plan(toa);
    fftw_destroy_plan(tob);
    fftw_destroy_plan(back);
    fftw_free(time);
    fftw_free(a);
    fftw_free(b);
    return out;
}

} // namespace field
