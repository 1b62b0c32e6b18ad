#include "app/formattext.h"

#include "snd/snd.h"

#include <cmath>

QString streamlabel(int channelformat, int channels, Layout layout) {
    static const char* const ambixlabels[] = {"", "ambiX(1st)", "ambiX(2nd)", "ambiX(3rd)"};
    if (layout == Layout::ambix) return ambixlabels[ambixorder(channels)];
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

double lengthsecs(std::int32_t samples, int channels, int samplerate) {
    return double(std::uint32_t(samples) / std::uint32_t(channels)) / samplerate;
}

QString lengthtext(double seconds) { return QString::asprintf("%.2lf", seconds); }

QString peakstext(const std::vector<PeakEntry>& peaks) {
    QString text;
    for (const auto& p : peaks)
        text += p.value == 0.0f ? QString("-inf ")
                                : QString::asprintf("%.2f ", 20.0 * std::log10(double(p.value)));
    return text;
}
