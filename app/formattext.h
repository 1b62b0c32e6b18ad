// The window's texts about a file, from its properties and the layout it is taken in: pure
// functions, so they are tested without a window.
#pragma once

#include "field/ambisonics.h"
#include "sfsys/sfsys.h"

#include <QString>

#include <cstdint>
#include <vector>

// "Stream format": the B-format order of the header's layout, "ambiX(1st)".. for files taken as
// ambiX, else "PCM".
QString streamlabel(int channelformat, int channels, field::Layout layout);
// "Length(secs)" of a file of this many samples, to two decimals; the seconds themselves.
double lengthsecs(std::int64_t samples, int channels, int samplerate);
QString lengthtext(double seconds);
// "PEAK(dB)": each channel's peak in dB, "-inf" for silence; each followed by a space.
QString peakstext(const std::vector<PeakEntry>& peaks);

// The time display: elapsed and total as m:ss.s, or h:mm:ss from an hour on ("0:01.5 / 2:00.0").
QString timetext(double elapsed, double total);
// A time as --start takes it: seconds ("90.5") or [h:]mm:ss[.fff] ("1:30", "0:01:30.5"); a
// negative value when the text is none of them.
double parsetime(const QString& text);
