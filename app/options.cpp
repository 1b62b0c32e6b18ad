#include "app/options.h"

#include "app/formattext.h"

const char* const kelvatonusage =
    "Usage: kelvaton [--headphones] [--ambix] [--hrtf FILE.sofa] [--start TIME] [--loop]\n"
    "                [--] [FILE]\n"
    "Plays a multichannel soundfile: WAVE, B-format .amb, AIFF or AIFC.\n"
    "  --headphones     render B-format for headphones (the Headphones box)\n"
    "  --ambix          take plain 4, 9 and 16-channel files as ambiX\n"
    "  --hrtf FILE      the head-related set (SOFA) for headphones\n"
    "  --start TIME     open the file at TIME: seconds (90.5) or [h:]mm:ss[.fff]\n"
    "  --loop           play on from the start at the end (the Loop box)\n"
    "  --help           show this text and exit\n"
    "  --version        show the version and exit\n"
    "  --               the words after it are the file name, whatever they are\n";

Options parseoptions(const QStringList& words) {
    Options o;
    int i = 0;
    for (; i < words.size() && words[i].startsWith("--"); ++i) {
        const QString& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w == "--headphones") {
            o.headphones = true;
        } else if (w == "--loop") {
            o.loop = true;
        } else if (w == "--ambix") {
            o.ambix = true;
        } else if (w == "--help") {
            o.help = true;
        } else if (w == "--version") {
            o.version = true;
        } else if (w == "--hrtf") {
            // An option word is never the value: --hrtf --headphones is a missing file.
            if (i + 1 < words.size() && !words[i + 1].startsWith("--"))
                o.hrtf = words[++i];
            else if (o.problem.isEmpty())
                o.problem = "--hrtf needs a SOFA file";
        } else if (w == "--start") {
            const double t = i + 1 < words.size() ? parsetime(words[i + 1]) : -1;
            if (t >= 0) {
                o.start = t;
                ++i;
            } else if (o.problem.isEmpty()) {
                o.problem = "--start needs a time: seconds (90.5) or [h:]mm:ss[.fff]";
            }
        } else if (o.unknown.isEmpty()) {
            o.unknown = w;
            if (o.problem.isEmpty()) o.problem = "Unknown option " + w;
        }
    }
    o.rest = words.mid(i);
    return o;
}
