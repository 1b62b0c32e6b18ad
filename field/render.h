// A whole file rendered as playback delivers it (the same chain: rotation, then the headphone
// rendering, a preset's or the square's feeds) and written by our soundfile library; or turned and
// written as ambiX. On the calling thread, with no sound device.
#pragma once

#include "field/chain.h"

#include <cstdint>
#include <functional>
#include <string>

namespace field {

enum class RenderKind { binaural, speakers, ambix };

struct RenderRequest {
    std::string in, out;
    RenderKind kind = RenderKind::binaural;
    // The file as it is played: its layout, the rotation, the preset, the set and the EQ. The
    // delivery is the kind's: headphones, speakers (a preset's, else the square), or the
    // channels turned.
    ChainSetup setup;
    std::int64_t start = 0;   // frames
    std::int64_t length = -1; // frames; -1 to the end
    bool bw64 = false;        // the output as BW64 rather than RIFF (RF64 past 4 GiB)
};

// What was written.
struct RenderResult {
    std::int64_t frames = 0;
    int channels = 0;
    // The file's head-locked stereo pair is not in it: an ambiX render carries the field alone.
    bool headlockedleftout = false;
};

// Renders in->out (float samples: nothing clips). progress hears the fraction done now and then
// and stops by answering false. The samples go to a hidden file beside out that takes out's name
// only when complete: a cancelled or failed render removes that file alone, and a file out names
// stays as it was ("cancelled" when progress stopped it). False with the reason in *why.
bool renderfile(const RenderRequest& request, RenderResult* result, std::string* why,
                const std::function<bool(double)>& progress = {});

// The delivery of a kind for the file: headphones, the preset's speakers or the square, or the
// channels. False with the reason when the file cannot be rendered so.
bool renderdelivery(RenderKind kind, ChainSetup* setup, std::string* why);

} // namespace field
