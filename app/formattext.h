// The window's texts about a file, from its properties and the layout it is taken in: pure
// functions, so they are tested without a window.
#pragma once

#include "player/ambisonics.h"
#include "sfsys/sfsys.h"

#include <QString>

#include <cstdint>
#include <vector>

// "Stream format": the B-format order of the header's layout, "ambiX(1st)".. for files taken as
// ambiX, else "PCM".
QString streamlabel(int channelformat, int channels, Layout layout);
// "Length(secs)" of a file of this many samples, to two decimals; the seconds themselves.
double lengthsecs(std::int32_t samples, int channels, int samplerate);
QString lengthtext(double seconds);
// "PEAK(dB)": each channel's peak in dB, "-inf" for silence; each followed by a space.
QString peakstext(const std::vector<PeakEntry>& peaks);
