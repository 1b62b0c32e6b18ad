// Decoders designed from where the loudspeakers are: AllRAD (a dense, near-uniform set of
// virtual speakers, sampled, then panned onto the real ones over the convex hull of the layout),
// the energy-preserving decoder (EPAD) and sampling (SAD) for comparison; max-rE weights above
// the crossover, the basic decoder below it. The result is an AmbDec preset (SN3D, ACN columns,
// one row per output channel), which the preset decoder plays and which can be written out.
// With the decoder's quality over the sphere: energy, rE and the direction error.
#pragma once

#include "field/ambdec.h"
#include "field/layout.h"

#include <string>
#include <vector>

namespace field {

enum class DesignMethod { allrad, epad, sad };
const char* designname(DesignMethod method); // "AllRAD", "EPAD", "SAD"

struct DesignOptions {
    DesignMethod method = DesignMethod::allrad;
    bool spreadimaginary = false; // an imaginary speaker's signal spread to its neighbours
    bool twobands = true;         // basic below the crossover, max-rE above; else max-rE only
    double crossover = 400;       // Hz
};

struct DecoderDesign {
    AmbdecPreset preset;
    int order = 0;                     // designed: the order asked, or what the layout carries
    std::vector<std::string> warnings; // the layout checks, the order limit
    // What the layout is by its nature and the design cannot change, said as information (a
    // layout with no speaker below the horizon has nothing there).
    std::vector<std::string> notes;
};

// False with the reason when the layout cannot be designed for (fewer than two speakers, a
// speaker with no direction).
bool designdecoder(const SpeakerLayout& layout, int order, const DesignOptions& options,
                   DecoderDesign* design, std::string* why);

// The highest order a layout carries: (L - 1) / 2 for L speakers on the horizon, the square root
// of L for a layout with height (at least 1).
int layoutorderlimit(const SpeakerLayout& layout);

struct QualityFigures {
    double spreaddb = 0; // the largest energy over the smallest, dB
    double meanre = 0, minre = 0;
    double maxerror = 0; // degrees between rE and the source
};

struct DecoderQuality {
    QualityFigures upper, whole; // above the horizon (elevation at least 0), everywhere
    // An equirectangular picture, azimuth +180 on the left to -180, elevation +90 at the top, in
    // steps of `step` degrees: energy relative to its mean (dB), |rE|, direction error (degrees).
    int width = 0, height = 0;
    double step = 5;
    std::vector<float> energydb, re, error;
};

// The high band of a preset (its max-rE part) for plane waves from everywhere.
DecoderQuality decoderquality(const AmbdecPreset& preset);

// "energy within 1.2 dB, rE at least 0.78, direction error at most 6 degrees above the horizon"
std::string qualitytext(const QualityFigures& figures, const char* where);

// The preset as AmbDec's text, version 3: false (with the reason) for what the format cannot
// hold (above third order, more than 64 speakers).
bool ambdectext(const AmbdecPreset& preset, std::string* text, std::string* why);

} // namespace field
