// Loudspeaker layouts for designing decoders: read from the JSON layout files users already have
// (a "LoudspeakerLayout" with "Loudspeakers", azimuth counter-clockwise from the front in degrees,
// "Channel" from 1), from the speakers of an AmbDec preset, or named by their ITU-R BS.2051 names.
#pragma once

#include <string>
#include <vector>

namespace field {

// The most loudspeakers a layout may hold, imaginary ones included (64 outputs at most).
constexpr int maxlayoutspeakers = 128;
// The largest gain (linear, either sign) a layout's loudspeaker may have: 40 dB.
constexpr double maxlayoutgain = 100;

struct LayoutSpeaker {
    double azimuth = 0, elevation = 0; // degrees, counter-clockwise and up
    double radius = 1;                 // metres
    bool imaginary = false;            // closes a hole in the hull: no feed of its own
    bool lfe = false;                  // a channel kept silent (a standard layout's LFE)
    int channel = 0;                   // the output channel, from 1 (0 for imaginary ones)
    double gain = 1;
    std::string name;
};

struct SpeakerLayout {
    std::string name;
    std::vector<LayoutSpeaker> speakers;
    int outputs() const; // the channels the decoder feeds: the highest channel number
    int real() const;    // speakers with a feed of their own (not imaginary, not LFE)
};

// The standard layouts by name: "0+2+0", "0+5+0", "2+5+0", "4+5+0", "4+7+0", "9+10+3".
const std::vector<std::string>& standardlayouts();
bool standardlayout(const std::string& name, SpeakerLayout* layout);

// Reads JSON text; false with where and why in *why.
bool parselayoutjson(const std::string& text, SpeakerLayout* layout, std::string* why);

// A standard name, a JSON layout file or an AmbDec preset file (its speakers); false with the
// reason in *why.
bool loadlayout(const std::string& nameorpath, SpeakerLayout* layout, std::string* why);

} // namespace field
