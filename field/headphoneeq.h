// Headphone equalisation: a FIR per ear (a mono file gives both the same) read from a soundfile
// at any rate, resampled to the stream's, and folded into the rendering's filters so that it
// costs nothing while playing.
#pragma once

#include "field/binauraldesign.h"

#include <string>
#include <vector>

namespace field {

struct HeadphoneEq {
    std::vector<float> ear[2];
};

constexpr int longestheadphoneeq = 16384; // taps, at the rate played
constexpr double maxheadphoneeqdb = 40;   // the most a headphone EQ boosts or cuts at its peak

// Reads a mono or stereo FIR of at most longestheadphoneeq taps, resampled to rate. False with
// the reason in *why.
bool loadheadphoneeq(const std::string& path, int rate, HeadphoneEq* eq, std::string* why);

// snd's descriptor of a soundfile of filters, -1 with the reason (only a regular file: a FIFO
// or a device would wait for a writer).
int openfirfile(const std::string& path, std::string* why);

// A FIR of rate from made one of rate (its gain kept); false when it cannot be.
bool resamplefir(std::vector<float>* fir, int from, int rate);

// The filters followed by the equalisation: each ear's filters convolved with its FIR.
BinauralFilters equalised(const BinauralFilters& filters, const HeadphoneEq& eq);

} // namespace field
