// What is delivered, decided once: from a file's facts and the user's choices to the chain's setup
// (the layout, the turn, headphones, a decoder's speakers, the square or the channels as they are),
// what the player is asked, and the gain of a normalised delivery. Playback, Export, the file's
// measurements and every command-line mode take their setup from here and nowhere else.
#pragma once

#include "field/chain.h"
#include "field/design.h"
#include "field/render.h"
#include "session/choices.h"
#include "session/jobs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace session {

// The facts of a file the plan needs.
struct Subject {
    int channels = 0, rate = 0, channelformat = 0;
    std::int64_t samples = 0; // in all channels
    std::uint32_t chanmask = 0;
    field::Layout layout = field::Layout::plain;
    field::AdmHoa adm; // what its ADM metadata or a taken convention maps (order 0: nothing)
    field::ArrayFilters aformat; // A-format: its capsules' filters (empty: it is not)
};

// What the user asked of the delivery.
struct Asked {
    bool decode = false;     // to loudspeakers: the decoder's, else the square's for 4 channels
    bool headphones = false; // for two ears (B-format only)
    std::string sofa = field::defaulthrtf, headphoneeq;
    // The decoder that takes this file (a preset's or a layout's design); nullptr: none.
    const field::AmbdecPreset* decoder = nullptr;
    bool turn = false; // the file's field can be turned (B-format)
    field::Matrix3 rotation = field::identity3();
    Target normalize;
};

// The delivery decided.
struct Plan {
    field::ChainSetup setup; // the gain is 1 until a measurement gives one
    bool decode = false;     // as the player is asked: decoding a B-format file
    bool headphones = false;
    Target normalize;
    // What a normalising measurement of this file is kept by: the same key, the same figures.
    std::string measurekey;
};

Plan plan(const Subject& subject, const Asked& asked);

// The gain a normalised delivery takes, and why.
struct Normalization {
    bool on = false;
    double integrated = 0, truepeak = 0; // the file's as heard, LUFS and dBTP
    double gain = 0;                     // dB
    bool limited = false;                // the true peak held the gain below the target's
};
// One gain from the whole file as delivered: to the target, kept below -1 dBTP; silence has no
// loudness to move and stays as it is.
Normalization normalizing(const field::LoudnessFigures& figures, double target);
// The plan's setup, scaled as the normalisation says.
void applygain(Plan* plan, const Normalization& n);
// The linear gain the player and the chain multiply by.
float lineargain(const Normalization& n);

// A file's facts read from its header (and ADM metadata) as the player reads them; false with the
// reason when it will not open.
bool subjectof(const std::string& name, bool ambix, Subject* subject, std::string* why);

// The file taken as A-format by --aformat's value: its filters at its rate, its layout ambiX.
// False with the reason when it is not a plain four-channel file or the value does not do.
bool takeaformat(const std::string& value, Subject* subject, std::string* why);

// The design method a --design word names.
field::DesignOptions designoptions(const std::string& word);

// The decoder the choices name (--ambdec's preset, or a layout's design for this order) into
// *preset; true with nothing when none is named (*named false). warnings: a design's.
bool decoderof(const Choices& choices, int order, field::AmbdecPreset* preset, bool* named,
               std::vector<std::string>* warnings, std::string* why);

// What the room asks of a decoder (near-field compensation, subwoofers) as the choices say;
// designed: a layout's design, compensated at its speakers' mean distance.
void applyroom(const Choices& choices, bool designed, field::AmbdecPreset* preset);

// The whole plan of a command-line mode for the file named: its facts, the decoder, the choices.
bool commandplan(const std::string& name, const Choices& choices, Plan* plan,
                 std::vector<std::string>* warnings, std::string* why);

} // namespace session

namespace session {

// What a --render of this kind (binaural, speakers or ambix) asks for the file: from --start for
// --length, at the file's rate.
field::RenderRequest renderrequest(const std::string& in, const std::string& out,
                                   const std::string& kind, const Choices& choices, int rate);

// Renders the request as the plan delivers it: a normalised plan measures the whole file first
// (unless its figures are known), then renders with the gain; the progress covers both.
bool renderplanned(field::RenderRequest request, const Plan& plan,
                   const field::LoudnessFigures* known, field::RenderResult* result,
                   Normalization* normalization, std::string* why, const Progress& progress);

} // namespace session
