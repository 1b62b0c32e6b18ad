#include "field/hrtfset.h"

#include <mysofa.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace field {

namespace {
struct Free {
    void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};
} // namespace

bool loadhrtf(const std::string& sofa, int rate, HrtfSet* set, std::string* why) {
    if (rate <= 0) {
        *why = "no sample rate";
        return false;
    }
    // Only a regular file: opening a FIFO or a device would wait for a writer that never comes.
    struct stat st;
    if (::stat(sofa.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    int err = 0;
    std::unique_ptr<MYSOFA_HRTF, Free> h(mysofa_load(sofa.c_str(), &err));
    if (!h || err != MYSOFA_OK) {
        *why = err == MYSOFA_READ_ERROR ? "cannot be read" : "not a SOFA file that can be used";
        return false;
    }
    if (mysofa_check(h.get()) != MYSOFA_OK || h->R != 2 || h->M == 0 || h->N == 0) {
        *why = "not a head-related set of two ears that can be used";
        return false;
    }
    // Rates no set is measured at, and responses or delays no head has, are refused before the
    // work and memory of resampling them.
    const float setrate = h->DataSamplingRate.elements >= 1 && h->DataSamplingRate.values
                              ? h->DataSamplingRate.values[0]
                              : 0.0f;
    if (!(setrate >= 8000 && setrate <= 384000)) {
        *why = "its sample rate is not one a head-related set is measured at (8-384 kHz)";
        return false;
    }
    const double ratio = rate / double(setrate);
    if (double(h->N) * std::max(1.0, ratio) > double(maxhrtftaps)) {
        *why = "its responses are too long (more than " + std::to_string(maxhrtftaps) +
               " taps at " + std::to_string(rate) + " Hz)";
        return false;
    }
    const MYSOFA_ARRAY& d = h->DataDelay;
    for (std::size_t i = 0; d.values && i < d.elements; ++i)
        if (!(std::fabs(d.values[i]) <= setrate * maxhrtfdelay)) {
            *why = "a delay is longer than any head's";
            return false;
        }
    mysofa_tocartesian(h.get());
    mysofa_loudness(h.get());
    if (mysofa_resample(h.get(), float(rate)) != MYSOFA_OK) {
        *why = "cannot be resampled to " + std::to_string(rate) + " Hz";
        return false;
    }
    const unsigned m = h->M, n = h->N;
    if (h->DataIR.elements < std::size_t(m) * 2 * n || h->SourcePosition.elements < 3 * m) {
        *why = "not a head-related set of two ears that can be used";
        return false;
    }
    // Delays kept apart from the responses (rare in free-field sets) are put back as whole
    // samples: per measurement and ear, or one per ear.
    std::vector<int> delay(std::size_t(m) * 2, 0);
    for (std::size_t i = 0; i < delay.size(); ++i) {
        const std::size_t at = d.elements >= std::size_t(m) * 2 ? i : d.elements >= 2 ? i % 2 : 0;
        const float v = at < d.elements && d.values ? d.values[at] : 0.0f;
        delay[i] = std::isfinite(v) ? std::clamp(int(std::lround(v)), 0, rate) : 0;
    }
    const int longest = *std::max_element(delay.begin(), delay.end());
    set->rate = rate;
    set->taps = int(n) + longest;
    set->directions.clear();
    set->ir.assign(std::size_t(m) * 2 * std::size_t(set->taps), 0.0f);
    for (unsigned i = 0; i < m; ++i) {
        const float* p = h->SourcePosition.values + 3 * i;
        const double len =
            std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
        if (!(len > 0) || !std::isfinite(len)) {
            *why = "a measurement has no direction";
            return false;
        }
        set->directions.push_back({p[0] / len, p[1] / len, p[2] / len});
        for (int ear = 0; ear < 2; ++ear) {
            const float* from = h->DataIR.values + (std::size_t(i) * 2 + std::size_t(ear)) * n;
            float* to = set->ir.data() + (std::size_t(i) * 2 + std::size_t(ear)) * set->taps;
            // Resampled as a signal, a response's taps sum to ratio times its gain: scaled back,
            // so that the level heard does not follow the file's rate.
            float* at = to + delay[std::size_t(i) * 2 + std::size_t(ear)];
            for (unsigned k = 0; k < n; ++k) at[k] = float(from[k] / ratio);
        }
    }
    if (!std::all_of(set->ir.begin(), set->ir.end(), [](float v) { return std::isfinite(v); })) {
        *why = "its responses hold values that are not numbers";
        return false;
    }
    return true;
}

} // namespace field
