// Loudness as ITU-R BS.1770-4 and EBU R128 measure it, by libebur128: momentary (400 ms),
// short-term (3 s), integrated (gated), loudness range and true peak, of a stream of blocks.
#pragma once

#include <memory>
#include <vector>

namespace field {

// How a channel counts: BS.1770's weights (surrounds at +-60 to +-120 degrees on the horizon
// count 1.5 dB more; an LFE not at all).
enum class LoudnessWeight { normal, surround, unused };

// The weight of a loudspeaker at this direction (degrees): surround between 60 and 120 degrees
// of azimuth either side and within 30 degrees of the horizon, else normal.
LoudnessWeight weightat(double azimuth, double elevation);

class LoudnessMeter {
  public:
    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // For channels at this rate, each weighted (none given: all normal). Allocates; false when
    // the library cannot be set up for them. realtime: add() does not allocate and nothing costs
    // more than the sound it measures (for live figures), so the gating keeps a histogram of
    // 0.1 LU steps and only the loudness of the last 100 to 400 ms (window) and the integrated
    // loudness are measured; otherwise every block is kept, the figures are exact and all of
    // them are measured.
    bool configure(int channels, int rate, const std::vector<LoudnessWeight>& weights = {},
                   bool realtime = false);
    bool configured() const { return state != nullptr; }
    // Adds count interleaved frames; allocates nothing when set up for real time.
    void add(const float* frames, int count);
    void reset(); // a new measurement; allocates, as configure does
    // LUFS (momentary, short-term, integrated), LU (range), dBTP (largest over channels); -inf
    // where there is nothing to measure yet (-HUGE_VAL). Measured live: short-term -inf, range
    // 0, true peak -inf.
    double momentary() const;
    // The loudness of the last ms milliseconds (up to 400 live, 3000 otherwise): LUFS.
    double window(int ms) const;
    double shortterm() const;
    double integrated() const;
    double range() const;
    double truepeak() const;

  private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace field
