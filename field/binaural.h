// Headphone rendering of Ambisonic B-format, first to seventh order, designed from a SOFA
// head-related set (see binauraldesign.h) and convolved in the spherical-harmonic domain at the
// speed of the FFT. Files in FuMa are taken to SN3D in ACN order first.
#pragma once

#include "field/ambisonics.h"
#include "field/binauraldesign.h"

#include <functional>
#include <memory>
#include <string>

namespace field {

constexpr const char* defaulthrtf = "/usr/share/libmysofa/default.sofa";

// Where designs are kept between runs (a folder, made when needed); empty, the default: only in
// memory. A design is found there by its set's name, size and modification time, its order, rate
// and method; a file that does not say exactly that, whole, is not used. Set once, before any
// design.
void keepdesignsin(const std::string& folder);

class BinauralRenderer {
  public:
    BinauralRenderer();
    ~BinauralRenderer();
    BinauralRenderer(const BinauralRenderer&) = delete;
    BinauralRenderer& operator=(const BinauralRenderer&) = delete;

    // Sets up for files of this many channels (B-format in FuMa, or ambiX) at this rate, with the
    // head-related set of the SOFA file, in blocks of blockframes. Heavy: once, on the window
    // thread (the designs are kept for the next time). False with the reason in *why when the
    // set cannot be loaded. headphoneeq, when given, names a soundfile of the headphones'
    // equalisation (see headphoneeq.h), applied after the rendering. keepgoing, when given, is
    // asked now and then while a set is designed; false ends the setup ("cancelled").
    bool configure(int channels, bool ambix, int rate, const std::string& sofa, int blockframes,
                   std::string* why, BinauralMethod method = BinauralMethod::magls,
                   const std::string& headphoneeq = {},
                   const std::function<bool()>& keepgoing = {});
    bool configured() const { return impl != nullptr; }
    int blockframes() const;
    // Renders a block of interleaved frames of the file's channels (fewer than a block: the rest
    // silent) into a block of two interleaved channels, left then right. Allocates nothing.
    void render(const float* in, int frames, float* out);
    // Forgets what came before: the next block starts a new stream.
    void reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace field
