// What playback delivers, without a sound device: a file's blocks turned, then decoded to a
// preset's loudspeakers or the square, rendered for headphones, or left as they are, on the
// calling thread. For figures over a whole file (its loudness) and for rendering it.
#pragma once

#include "field/adm.h"
#include "field/aformat.h"
#include "field/ambdec.h"
#include "field/ambisonics.h"
#include "field/binaural.h"
#include "field/loudness.h"
#include "field/rotation.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace field {

enum class Delivery { plain, square, preset, headphones };

struct ChainSetup {
    int channels = 0, rate = 0;
    Layout layout = Layout::plain;
    std::uint32_t chanmask = 0; // the file's extensible channel mask, for plain channels' weights
    bool turn = false;          // the scene rotation applies
    Matrix3 rotation = identity3();
    Delivery delivery = Delivery::plain;
    AmbdecPreset preset;            // for Delivery::preset
    std::string sofa = defaulthrtf; // for Delivery::headphones
    std::string headphoneeq;        // for Delivery::headphones; empty: none
    AdmHoa adm; // a file whose ADM metadata describes HOA: read into ambiX (order 0: none)
    // A-format: the capsules' filters into first-order ambiX (empty: none); the layout is then
    // the field's, ambiX.
    ArrayFilters aformat;
    // What is delivered is scaled by this (a normalised playback's gain), as the player scales
    // each period: 1 leaves every sample as it is.
    float gain = 1.0f;
};

// What follows the turning of a block, for playback and for the chain alike.
struct Stage {
    Delivery delivery = Delivery::plain;
    int channels = 0;                     // the file's
    bool ambix = false;                   // the square: the first order is ambiX
    BinauralRenderer* renderer = nullptr; // headphones
    float* ears = nullptr;                // headphones: room for one block of both ears
    AmbdecDecoder* decoder = nullptr;     // a preset's speakers
    // A field's head-locked stereo (two a frame), added as it is, unturned, to the outputs where
    // it goes (headlockedoutputs); none: nothing added.
    const float* headlocked = nullptr;
    int outputs = 0, left = -1, right = -1;
};

// Where a field's head-locked stereo is heard in a delivery: the two ears, the square's front
// pair, the preset's speakers nearest 30 degrees left and right (not a subwoofer), or nowhere
// (-1) in channels passed on as they are, which are the field's alone.
std::array<int, 2> headlockedoutputs(Delivery delivery, const AmbdecPreset* preset);

// Delivers count frames of the file (turned) into out. period (at least count) is how many frames
// of out the headphone renderer or a preset's decoder fill: past count, the start of their tail,
// as a short last block followed by silence gives it. The square and plain channels write count
// frames.
void deliverturned(const Stage& stage, const float* in, int count, int period, float* out);

// Turns count frames in place towards r; samples near the largest float can turn into more than a
// float holds, which become 0.
void turnblock(Rotator& rotator, float* frames, int count, int channels, const Matrix3& r);

class Chain {
  public:
    static constexpr int block = 4096; // frames per process call at most

    // False with the reason in *why when the file cannot be delivered so. keepgoing, when
    // given, can end a long design ("cancelled").
    bool configure(const ChainSetup& setup, std::string* why,
                   const std::function<bool()>& keepgoing = {});
    int outputs() const { return outs; }
    // How BS.1770 weighs each output: by the speaker each feeds.
    const std::vector<LoudnessWeight>& weights() const { return weighting; }
    // count (at most block) interleaved frames of the file into count frames of the outputs;
    // headlocked, a field's head-locked pair for those frames (two a frame), is added unturned.
    void process(const float* in, int count, float* out, const float* headlocked = nullptr);
    // The field of the last block processed, turned (its W as the file's).
    const float* field() const { return turned.data(); }

  private:
    ChainSetup s;
    int outs = 0;
    std::vector<LoudnessWeight> weighting;
    Rotator rotator;
    ArrayConverter capsules;
    AmbdecDecoder decoder;
    std::unique_ptr<BinauralRenderer> renderer;
    std::vector<float> turned, ears;
    std::vector<float> pair;  // a field's head-locked pair of the block, every sample a number
    std::vector<float> heard; // an A-format file's capsules, as read
};

// A whole file's loudness as playback with the setup would deliver it, and of W alone for
// B-format files (as SN3D's W, the pressure at the centre).
struct LoudnessFigures {
    double integrated = 0, range = 0, truepeak = 0; // LUFS, LU, dBTP
    bool hasw = false;
    double w = 0;       // LUFS
    double seconds = 0; // of the file
};

// Reads the file through snd and measures it. progress (when given) hears the fraction done now
// and then and stops the scan by answering false. False with the reason in *why (a cancelled
// scan says "cancelled").
bool measurefile(const std::string& path, ChainSetup setup, LoudnessFigures* figures,
                 std::string* why, const std::function<bool(double)>& progress = {});

// How BS.1770 weighs each output of a delivery: headphones and the square all alike, a preset's
// feeds by their speakers' directions, plain channels by the extensible mask's (an LFE not at
// all).
std::vector<LoudnessWeight> deliveryweights(Delivery delivery, int channels, std::uint32_t chanmask,
                                            const AmbdecPreset* preset);

// The setup for a file of these properties (snd's), as the window would play it: headphones
// when asked, else a preset's speakers when one is given and takes the file, else the square for
// four-channel B-format, else the channels as they are.
ChainSetup setupfor(int channels, int rate, int channelformat, std::uint32_t chanmask, bool ambix,
                    bool headphones, const AmbdecPreset* preset);

} // namespace field
