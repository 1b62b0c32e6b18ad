/*
 * Turns the words of the command line into an Options value and holds the usage text. One pass
 * runs over the words from the left, setting a field for a value it accepts and a message for one
 * it refuses. It ends at a bare -- or at the first word that does not start with --, and what is
 * left becomes the file name. A mistake does not stop it: problem keeps the first message while
 * the remaining options are still read. Nothing is printed here, so the caller has to look at
 * problem before acting on the other fields.
 */
#include "app/options.h"

#include "app/formattext.h"
#include "field/rotation.h"

#include <cmath>

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file. parseoptions() does not read the text, so an option
// added there has to be described here by hand.
const char* const kelvatonusage =
    "Usage: kelvaton [--headphones] [--ambix] [--hrtf FILE.sofa] [--headphone-eq FILE.wav]\n"
    "                [--start TIME] [--loop]\n"
    "                [--rotate YAW[,PITCH[,ROLL]]] [--osc PORT [--osc-address ADDR]]\n"
    "                [--ambdec FILE.ambdec | --layout FILE|NAME [--design METHOD]]\n"
    "                [--device NAME] [--normalize LUFS] [--] [FILE]\n"
    "       kelvaton --loudness [the options above] FILE\n"
    "       kelvaton --convention [--ambix] FILE\n"
    "       kelvaton --render binaural|speakers|ambix --out OUT.wav [--length TIME] [--bw64]\n"
    "                [the options above] FILE\n"
    "       kelvaton --layout FILE|NAME [--design METHOD] --write-ambdec OUT.ambdec [FILE]\n"
    "       kelvaton --list-devices\n"
    "Plays a multichannel soundfile: WAVE, B-format .amb, AIFF or AIFC.\n"
    "  --headphones     render B-format for headphones (the Headphones box)\n"
    "  --ambix          take plain 4, 9, 16 ... 64-channel files as ambiX\n"
    "  --hrtf FILE      the head-related set (SOFA) for headphones\n"
    "  --headphone-eq FILE  the headphones' equalisation: a mono or stereo FIR soundfile\n"
    "  --start TIME     open the file at TIME: seconds (90.5) or [h:]mm:ss[.fff]\n"
    "  --loop           play on from the start at the end (the Loop box)\n"
    "  --rotate Y,P,R   turn the sound field: yaw, pitch, roll in degrees (+yaw: to the left)\n"
    "  --osc PORT       take head orientations from a tracker over OSC on this UDP port\n"
    "  --osc-address A  listen on this numeric address rather than 127.0.0.1\n"
    "  --ambdec FILE    decode B-format to the loudspeakers of this AmbDec preset\n"
    "  --layout L       decode B-format to a decoder designed from a loudspeaker layout: a JSON\n"
    "                   layout file, an AmbDec preset's speakers, or 0+2+0, 0+5+0, 2+5+0,\n"
    "                   4+5+0, 4+7+0, 9+10+3 (ITU-R BS.2051)\n"
    "  --design METHOD  how: allrad (the default; imaginary speakers' signal dropped),\n"
    "                   allrad-spread (theirs spread to their neighbours), epad or sad\n"
    "  --write-ambdec F write the designed decoder as an AmbDec preset (for FILE's order, else\n"
    "                   third), say its quality, then exit\n"
    "  --normalize LUFS play at this integrated loudness (one gain for the file, true peak\n"
    "                   kept below -1 dBTP)\n"
    "  --device NAME    play through this output device (see --list-devices)\n"
    "  --list-devices   list the output devices: name, host API, channels; then exit\n"
    "  --loudness       print the file's loudness as these options would play it (EBU R128:\n"
    "                   integrated, range, true peak; W alone for B-format); then exit\n"
    "  --convention     print what the whole B-format file's levels say of its convention\n"
    "                   (FuMa, ambiX or N3D) and channel order; then exit\n"
    "  --render KIND    write the file as these options would play it, then exit: binaural\n"
    "                   (both ears), speakers (the preset's or the square's feeds) or ambix\n"
    "                   (turned by --rotate); float samples, from --start for --length\n"
    "  --out FILE       where --render writes (not -)\n"
    "  --length TIME    how much --render writes: seconds or [h:]mm:ss[.fff]\n"
    "  --bw64           --render writes BW64 rather than WAVE (RF64 past 4 GiB)\n"
    "  --help           show this text and exit\n"
    "  --version        show the version and exit\n"
    "  --               the words after it are the file name, whatever they are\n";

namespace {
// Whether the word after option i is its value, taken even when refused: an option word never is.
bool takesvalue(const QStringList& words, int i) {
    // The bounds test comes first, so nothing is read past the last word. A single dash does not
    // make an option word: -30 after --rotate and -23 after --normalize count as values.
    return i + 1 < words.size() && !words[i + 1].startsWith("--");
}
} // namespace

// words must not begin with the program's name: reading starts at word 0, and a name without --
// would end the options at once. When an option is repeated the last accepted value wins, so
// --start 10 --start 20 opens at 20, and a refused repeat leaves the earlier value in place,
// except for --render, which stores its word either way.
Options parseoptions(const QStringList& words) {
    Options o;
    int i = 0;
    // i stands on the option being read. A branch that takes a value moves it on by one, and the
    // loop's own step then passes that value. With --hrtf a.sofa b.wav --loop the loop stops at
    // b.wav, so --loop is no longer an option but part of rest.
    for (; i < words.size() && words[i].startsWith("--"); ++i) {
        const QString& w = words[i];
        if (w == "--") {
            // The break skips the loop's own step, so without this rest would begin with the --
            // itself.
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
        } else if (w == "--headphone-eq") {
            if (i + 1 < words.size() && !words[i + 1].startsWith("--"))
                o.headphoneeq = words[++i];
            else if (o.problem.isEmpty())
                o.problem = "--headphone-eq needs a soundfile";
        } else if (w == "--start") {
            // A missing word gives -1 and is refused in the same way as a time that comes back
            // negative; 0 is accepted.
            const double t = i + 1 < words.size() ? parsetime(words[i + 1]) : -1;
            if (t >= 0)
                o.start = t;
            else if (o.problem.isEmpty())
                o.problem = "--start needs a time: seconds (90.5) or [h:]mm:ss[.fff]";
            // In --start soon a.wav the word soon is refused but still skipped, so rest is a.wav
            // alone. In --start --loop nothing is skipped and --loop is read as the next option.
            if (takesvalue(words, i)) ++i;
        } else if (w == "--rotate") {
            const QStringList parts =
                i + 1 < words.size() ? words[i + 1].split(',') : QStringList{};
            // Angles left out stay 0, so 30,10 gives yaw 30, pitch 10 and roll 0.
            double v[3] = {0, 0, 0};
            bool ok = !parts.isEmpty() && parts.size() <= 3;
            // The first bad part clears ok and ends the loop; an empty part, as in 30,,5, is one.
            // More than three parts never enter it, which keeps k inside v.
            for (int k = 0; ok && k < parts.size(); ++k) {
                v[k] = parts[k].toDouble(&ok);
                ok = ok && std::isfinite(v[k]);
            }
            // The fields are written only after all the parts have converted, so a refused value
            // leaves no half-set rotation. The flag is separate from the angles: --rotate 0 sets
            // it too.
            if (ok) {
                o.rotate = true;
                // The angles are wrapped together and in place, so those stored can differ from
                // those typed.
                field::wrapangles(&v[0], &v[1], &v[2]);
                o.yaw = v[0], o.pitch = v[1], o.roll = v[2];
            } else if (o.problem.isEmpty()) {
                o.problem = "--rotate needs YAW[,PITCH[,ROLL]] in degrees";
            }
            if (takesvalue(words, i)) ++i; // a refused value is never part of the file's name
        } else if (w == "--osc") {
            bool ok = false;
            const QString word = i + 1 < words.size() ? words[i + 1] : QString();
            // Digits only: no sign, no spaces.
            const int port = !word.isEmpty() && word.front().isDigit() && word.back().isDigit()
                                 ? word.toInt(&ok)
                                 : 0;
            // The test of both ends refuses +9000 or a number padded with spaces, and toInt()
            // refuses letters in between, as in 90a0. 0 is refused because oscport uses it for no
            // tracker.
            if (ok && port > 0 && port <= 65535)
                o.oscport = port;
            else if (o.problem.isEmpty())
                o.problem = "--osc needs a UDP port (1-65535)";
            if (takesvalue(words, i)) ++i;
        } else if (w == "--ambdec" || w == "--device") {
            // An option word is never the value.
            if (i + 1 < words.size() && !words[i + 1].startsWith("--"))
                (w == "--ambdec" ? o.ambdec : o.device) = words[++i];
            else if (o.problem.isEmpty())
                o.problem = w == "--ambdec" ? "--ambdec needs an AmbDec preset file"
                                            : "--device needs a device name (see --list-devices)";
        } else if (w == "--list-devices") {
            o.listdevices = true;
        } else if (w == "--loudness") {
            o.loudness = true;
        } else if (w == "--convention") {
            o.convention = true;
        } else if (w == "--normalize") {
            bool ok = false;
            const double t = i + 1 < words.size() ? words[i + 1].toDouble(&ok) : 0;
            // Both limits are valid themselves. A refused number leaves normalize and target as
            // they were.
            if (ok && std::isfinite(t) && t >= -70 && t <= 0) {
                o.normalize = true;
                o.target = t;
            } else if (o.problem.isEmpty()) {
                o.problem = "--normalize needs a loudness in LUFS, -70 to 0";
            }
            if (takesvalue(words, i)) ++i;
        } else if (w == "--render") {
            const QString kind = i + 1 < words.size() ? words[i + 1] : QString();
            // Asked for even when refused: the command line then says why and plays nothing.
            o.render = kind.isEmpty() ? QString("?") : kind;
            // In --render --out a.wav the kind read is --out: it is stored and refused, but as an
            // option word it is not skipped, so the next turn of the loop still reads --out a.wav.
            if (kind != "binaural" && kind != "speakers" && kind != "ambix" && o.problem.isEmpty())
                o.problem = "--render needs binaural, speakers or ambix";
            if (takesvalue(words, i)) ++i;
        } else if (w == "--out") {
            if (takesvalue(words, i))
                o.out = words[++i];
            else if (o.problem.isEmpty())
                o.problem = "--out needs a file name";
        } else if (w == "--length") {
            // As with --start, 0 is accepted; it asks for no time at all, while the negative
            // default means to the end.
            const double t = i + 1 < words.size() ? parsetime(words[i + 1]) : -1;
            if (t >= 0)
                o.length = t;
            else if (o.problem.isEmpty())
                o.problem = "--length needs a time: seconds (90.5) or [h:]mm:ss[.fff]";
            if (takesvalue(words, i)) ++i;
        } else if (w == "--layout" || w == "--write-ambdec") {
            if (takesvalue(words, i))
                (w == "--layout" ? o.layout : o.writeambdec) = words[++i];
            else if (o.problem.isEmpty())
                o.problem = w == "--layout" ? "--layout needs a layout file or name"
                                            : "--write-ambdec needs a file name";
        } else if (w == "--design") {
            const QString method = i + 1 < words.size() ? words[i + 1] : QString();
            // The comparison is exact, so EPAD in capitals is refused and design keeps what it
            // had: allrad, unless an earlier --design changed it.
            if (method == "allrad" || method == "allrad-spread" || method == "epad" ||
                method == "sad")
                o.design = method;
            else if (o.problem.isEmpty())
                o.problem = "--design needs allrad, allrad-spread, epad or sad";
            if (takesvalue(words, i)) ++i;
        } else if (w == "--bw64") {
            o.bw64 = true;
        } else if (w == "--osc-address") {
            if (i + 1 < words.size() && !words[i + 1].startsWith("--"))
                o.oscaddress = words[++i];
            else if (o.problem.isEmpty())
                o.problem = "--osc-address needs a numeric address";
        } else if (o.unknown.isEmpty()) {
            // Only the first unknown word is kept, and its message only if nothing was wrong
            // before it. Names are compared whole, so --hrtf=a.sofa lands here too. The word after
            // it is not skipped: in --foo bar a.wav the loop stops at bar, and rest is bar and
            // a.wav.
            o.unknown = w;
            if (o.problem.isEmpty()) o.problem = "Unknown option " + w;
        }
    }
    // When the words are used up i equals their number, and mid() then gives an empty list.
    o.rest = words.mid(i);
    return o;
}
