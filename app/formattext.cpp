/*
 * Turns a file's properties and play times into display text, and typed times back into seconds.
 * timetext picks one form for both its times and has clock write each; parsetime goes the other
 * way, answering -1 for text it refuses.
 */
#include "app/formattext.h"

#include "snd/snd.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

QString streamlabel(int channelformat, int channels, field::Layout layout) {
    static const char* const ambixlabels[] = {"",           "ambiX(1st)", "ambiX(2nd)",
                                              "ambiX(3rd)", "ambiX(4th)", "ambiX(5th)",
                                              "ambiX(6th)", "ambiX(7th)"};
    // The ambiX layout outranks the header's channel format. The order indexes the table, so it
    // must lie in 0 to 7; 0 gives an empty label.
    if (layout == field::Layout::ambix) return ambixlabels[field::ambixorder(channels)];
    if (channelformat != sndchanbformat) return "PCM";
    switch (channels) {
    case 2: return "B-Format(UHJ)";
    case 3:
    case 4: return "B-format(1st)";
    case 5: return "B-format(2nd, Horiz.)";
    case 6: return "B-format(2nd Horiz., 1st height)";
    case 7: return "B-format(3rd, Horiz.)";
    case 8: return "B-format(3rd Horiz., 1st height)";
    case 9: return "B-format(2nd, 3-D)";
    case 11: return "B-format(3rd Horiz., 2nd height)";
    case 16: return "B-format(3rd, 3-D)";
    default: return "Undefined B-format!";
    }
}

double lengthsecs(std::int64_t samples, int channels, int samplerate) {
    // Whole frames only: 7 samples in 2 channels make 3 frames. This is an integer division, so
    // channels must not be zero.
    return double(std::uint64_t(samples) / std::uint64_t(channels)) / samplerate;
}

QString lengthtext(double seconds) { return QString::asprintf("%.2lf", seconds); }

QString peakstext(const std::vector<PeakEntry>& peaks) {
    QString text;
    for (const auto& p : peaks)
        text += p.value == 0.0f ? QString("-inf ")
                                : QString::asprintf("%.2f ", 20.0 * std::log10(double(p.value)));
    return text;
}

namespace {
QString clock(double seconds, bool hours) {
    if (hours) {
        const long whole = long(seconds);
        return QString::asprintf("%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    }
    // Tenths cut, not rounded, so that the display never runs ahead of the sound.
    const long tenths = long(seconds * 10);
    // 90.57 s is 905 tenths: 1 minute from 905 / 600, 30 seconds from 90 % 60, then 5, giving
    // 1:30.5.
    return QString::asprintf("%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
}
} // namespace

QString timetext(double elapsed, double total) {
    // The total alone decides, so 5 s into an hour reads 0:00:05 / 1:00:00.
    const bool hours = total >= 3600;
    return clock(std::max(elapsed, 0.0), hours) + " / " + clock(std::max(total, 0.0), hours);
}

double parsetime(const QString& text) {
    const QStringList parts = text.split(':');
    if (parts.size() > 3 || text.isEmpty()) return -1;
    double seconds = 0;
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const bool last = i == parts.size() - 1;
        // Minutes and hours are whole; in [h:]mm:ss the seconds and minutes stay below 60.
        const double v = last ? parts[i].toDouble(&ok) : double(parts[i].toUInt(&ok));
        // Digits and a decimal point only: no sign anywhere.
        if (!ok || v < 0 || !std::isfinite(v) || parts[i].contains('+') || parts[i].contains('-'))
            return -1;
        // The first part has no upper limit: 90:00 is 5400 s, but 1:75 is refused.
        if (i > 0 && v >= 60) return -1;
        // Each further part moves the sum up by 60: 0:01:30.5 runs 0, 1, 90.5.
        seconds = seconds * 60 + v;
    }
    return seconds;
}
