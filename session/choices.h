// Every choice a user makes, declared once: its name, kind and default, where it is remembered, its
// command-line word with its check and help, its menu text, and the modes that can honour it. The
// option parser, the usage text and the remembered settings all come from this one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace session {

// What one invocation of the program does: exactly one of these.
enum class Mode : std::uint8_t {
    play,
    help,
    version,
    listdevices,
    loudness,
    convention,
    render,
    writeambdec
};

// The modes as bits, for what each choice can be honoured by.
enum : unsigned {
    inplay = 1u << unsigned(Mode::play),
    inloudness = 1u << unsigned(Mode::loudness),
    inconvention = 1u << unsigned(Mode::convention),
    inrender = 1u << unsigned(Mode::render),
    inwriteambdec = 1u << unsigned(Mode::writeambdec),
    // what changes how a file is heard: playing it, measuring it and rendering it alike
    asheard = inplay | inloudness | inrender,
};

// A scene's turn, in degrees (+yaw: to the left).
struct Angles {
    bool set = false;
    double yaw = 0, pitch = 0, roll = 0;
};
// A loudness to play at, when on.
struct Target {
    bool on = false;
    double lufs = -23;
};

// How a choice's word is read on the command line.
enum class Kind : std::uint8_t {
    flag,   // the word alone
    text,   // a value that is not an option word
    time,   // seconds (90.5) or [h:]mm:ss[.fff]
    angles, // YAW[,PITCH[,ROLL]]
    port,   // 1-65535, digits only
    count,  // 1-1024, digits only
    target, // LUFS, -70 to 0
    level,  // dB, -60 to 0
    hertz,  // a crossover frequency, 20 to 300 Hz
    word,   // one of the words listed in its value field, '|'-separated
};

template <Kind K> struct ValueOf;
template <> struct ValueOf<Kind::flag> { using type = bool; };
template <> struct ValueOf<Kind::text> { using type = std::string; };
template <> struct ValueOf<Kind::time> { using type = double; };
template <> struct ValueOf<Kind::angles> { using type = Angles; };
template <> struct ValueOf<Kind::port> { using type = int; };
template <> struct ValueOf<Kind::count> { using type = int; };
template <> struct ValueOf<Kind::target> { using type = Target; };
template <> struct ValueOf<Kind::word> { using type = std::string; };
template <> struct ValueOf<Kind::level> { using type = double; };
template <> struct ValueOf<Kind::hertz> { using type = double; };

// X(id, kind, default, settings key, word, value, problem, help, menu, modes)
// - settings key: where the window remembers it ("" for none);
// - word: its command-line word ("" for none); value: its value's name in the usage, or the words
//   a word kind takes;
// - problem: what a value that does not do says;
// - help: its line of the usage (continuation lines after '\n');
// - menu: its text in the window, where it shows ("" where it does not);
// - modes: the modes that can honour it.
// The defaults and texts of a choice change here and nowhere else.
#define KELVATON_CHOICES(X)                                                                        \
    X(headphones, flag, false, "output/headphones", "--headphones", "", "",                        \
      "render B-format for headphones (the Headphones box)", "Headphones", asheard)                \
    X(ambix, flag, false, "input/ambix", "--ambix", "", "",                                        \
      "take plain 4, 9, 16 ... 64-channel files as ambiX",                                         \
      "Plain 4/9/16/25/36/49/64-channel files are ambiX", asheard | inconvention | inwriteambdec)  \
    X(aformat, text, std::string(), "input/aformat", "--aformat", "MIC",                           \
      "--aformat needs tetra:R (the capsules' radius in mm) or a calibration file",                \
      "take plain four-channel files as A-format from a tetrahedral microphone:\n"                 \
      "tetra:R (its capsules' radius in mm, 1 to 100) or a 16-channel\n"                           \
      "calibration FIR file (channel 4 x o + i: capsule i to ACN o)",                              \
      "A-format (tetrahedral)...", asheard | inconvention)                                         \
    X(hrtf, text, std::string(), "headphones/hrtf", "--hrtf", "FILE", "--hrtf needs a SOFA file",  \
      "the head-related set (SOFA) for headphones", "Head-related set", asheard)                   \
    X(headphoneeq, text, std::string(), "headphones/eq", "--headphone-eq", "FILE",                 \
      "--headphone-eq needs a soundfile",                                                          \
      "the headphones' equalisation: a mono or stereo FIR soundfile", "Headphone EQ", asheard)     \
    X(start, time, -1.0, "", "--start", "TIME",                                                    \
      "--start needs a time: seconds (90.5) or [h:]mm:ss[.fff]",                                   \
      "open the file at TIME: seconds (90.5) or [h:]mm:ss[.fff]", "", inplay | inrender)           \
    X(loop, flag, false, "", "--loop", "", "", "play on from the start at the end (the Loop box)", \
      "Loop", inplay)                                                                              \
    X(rotate, angles, Angles(), "", "--rotate", "Y,P,R",                                           \
      "--rotate needs YAW[,PITCH[,ROLL]] in degrees",                                              \
      "turn the sound field: yaw, pitch, roll in degrees (+yaw: to the left)", "", asheard)        \
    X(oscport, port, 0, "headtracker/port", "--osc", "PORT", "--osc needs a UDP port (1-65535)",   \
      "take head orientations from a tracker over OSC on this UDP port",                           \
      "Listen for a head tracker (OSC)...", inplay)                                                \
    X(oscaddress, text, std::string("127.0.0.1"), "", "--osc-address", "A",                        \
      "--osc-address needs a numeric address",                                                     \
      "listen on this numeric address rather than "                                                \
      "127.0.0.1",                                                                                 \
      "", inplay)                                                                                  \
    X(ambdec, text, std::string(), "ambdec/current", "--ambdec", "FILE",                           \
      "--ambdec needs an AmbDec preset file",                                                      \
      "decode B-format to the loudspeakers of this AmbDec preset", "Loudspeakers", asheard)        \
    X(layout, text, std::string(), "", "--layout", "L", "--layout needs a layout file or name",    \
      "decode B-format to a decoder designed from a loudspeaker layout: a JSON\n"                  \
      "layout file, an AmbDec preset's speakers, or 0+2+0, 0+5+0, 2+5+0,\n"                        \
      "4+5+0, 4+7+0, 9+10+3 (ITU-R BS.2051)",                                                      \
      "Design from a layout...", asheard | inwriteambdec)                                          \
    X(design, word, std::string("allrad"), "", "--design", "allrad|allrad-spread|epad|sad",        \
      "--design needs allrad, allrad-spread, epad or sad",                                         \
      "how: allrad (the default; imaginary speakers' signal dropped),\n"                           \
      "allrad-spread (theirs spread to their neighbours), epad or sad",                            \
      "Design method", asheard | inwriteambdec)                                                    \
    X(nfc, flag, false, "speakers/nfc", "--nfc", "", "",                                           \
      "near-field compensation to order 7: as an AmbDec preset's nfeff_comp says\n"                \
      "(input or output), or for a designed layout at its mean radius",                            \
      "Near-field compensation", asheard)                                                          \
    X(subcrossover, hertz, 0.0, "speakers/subcrossover", "--sub-crossover", "HZ",                  \
      "--sub-crossover needs a frequency in Hz, 20 to 300",                                        \
      "send the speakers' bass below HZ (80 is usual) to the preset's or layout's\n"               \
      "subwoofers (outputs named LFE, SUB or SW), through a Linkwitz-Riley crossover",             \
      "Subwoofers below %1 Hz", asheard)                                                           \
    X(normalize, target, Target(), "", "--normalize", "LUFS",                                      \
      "--normalize needs a loudness in LUFS, -70 to 0",                                            \
      "play at this integrated loudness (one gain for the file, true peak\n"                       \
      "kept below -1 dBTP)",                                                                       \
      "Normalize loudness to %1 LUFS", inplay | inrender)                                          \
    X(volume, level, 0.0, "output/volume", "--volume", "DB",                                       \
      "--volume needs a level in dB, -60 to 0",                                                    \
      "play this many dB below the file's level (0, the default: its samples\n"                    \
      "as they are)",                                                                              \
      "Volume", inplay)                                                                            \
    X(mute, flag, false, "output/muted", "", "", "", "", "Mute", inplay)                           \
    X(resume, flag, false, "playback/resume", "", "", "", "",                                      \
      "Resume each file where it was left", inplay)                                                \
    X(device, text, std::string(), "output/device", "--device", "NAME",                            \
      "--device needs a device name (see --list-devices)",                                         \
      "play through this output device (see --list-devices)", "Output device", inplay)             \
    X(jack, flag, false, "output/jack", "--jack", "", "",                                          \
      "play as a JACK client (ports named by what they carry) rather than through\n"               \
      "the audio library",                                                                         \
      "JACK", inplay)                                                                              \
    X(jackname, text, std::string("kelvaton"), "", "--jack-name", "NAME",                          \
      "--jack-name needs a client name", "the JACK client's name (kelvaton)", "", inplay)          \
    X(jackconnect, text, std::string(), "", "--jack-connect", "REGEX",                             \
      "--jack-connect needs a regular expression of ports",                                        \
      "connect the ports in order to the JACK ports this matches (default: the\n"                  \
      "preset's connections, else the system's playback ports)",                                   \
      "", inplay)                                                                                  \
    X(noconnect, flag, false, "", "--no-connect", "", "", "connect no JACK port", "", inplay)      \
    X(out, text, std::string(), "", "--out", "FILE", "--out needs a file name",                    \
      "where --render writes (not -)", "", inrender)                                               \
    X(length, time, -1.0, "", "--length", "TIME",                                                  \
      "--length needs a time: seconds (90.5) or [h:]mm:ss[.fff]",                                  \
      "how much --render writes: seconds or [h:]mm:ss[.fff]", "", inrender)                        \
    X(bw64, flag, false, "", "--bw64", "", "",                                                     \
      "--render writes BW64 rather than WAVE (RF64 past 4 GiB)", "", inrender)                     \
    X(outdir, text, std::string(), "", "--out-dir", "DIR", "--out-dir needs a folder",             \
      "--render writes each FILE in DIR under its own name, with DIR/manifest.jsonl;\n"            \
      "run again, it renders only what the manifest does not show done",                           \
      "", inrender)                                                                                \
    X(jobs, count, 0, "", "--jobs", "N", "--jobs needs a number of jobs, 1 to 1024",               \
      "how many files --out-dir renders or --loudness measures at once (default:\n"                \
      "the cores)",                                                                                \
      "", inrender | inloudness)                                                                   \
    X(fromlist, text, std::string(), "", "--from-list", "LIST",                                    \
      "--from-list needs a file of names (- for standard input)",                                  \
      "the files to render or measure, one name a line (- for standard input)", "",                \
      inrender | inloudness)                                                                       \
    X(json, flag, false, "", "--json", "", "", "--loudness gives each file as a line of JSON", "", \
      inloudness)                                                                                  \
    X(newwindow, flag, false, "", "--new-window", "", "",                                          \
      "open a window of its own rather than hand the files to the one open", "", inplay)           \
    X(enqueue, flag, false, "", "--enqueue", "", "",                                               \
      "add the files to the queue of the window open rather than play them", "", inplay)

struct Choices {
#define KELVATON_CHOICE_FIELD(id, kind, def, key, word, value, problem, help, menu, modes)         \
    ValueOf<Kind::kind>::type id = def;
    KELVATON_CHOICES(KELVATON_CHOICE_FIELD)
#undef KELVATON_CHOICE_FIELD
};

// One line of the table, as the parser, the usage and the settings read it.
struct ChoiceInfo {
    const char* name;
    Kind kind;
    const char *key, *word, *value, *problem, *help, *menu;
    unsigned modes;
};
const std::vector<ChoiceInfo>& choicetable();
// The line of a choice by name; nullptr for none.
const ChoiceInfo* choiceinfo(const char* name);

// A remembered value of the choice: "true" or "false" for a flag, else its value as the command
// line gives it, checked as the command line's is; false (and the choice left) when it does not do.
bool takeremembered(Choices* choices, const ChoiceInfo& info, const std::string& value);

// The mode words, and what each takes after it.
struct ModeInfo {
    Mode mode;
    const char* word;
    Kind kind;         // flag, text or word
    const char* value; // the value's name, or the words it takes
    const char* problem;
    const char* help;
};
const std::vector<ModeInfo>& modetable();

// An invocation's words, read: the one mode, the choices, the file's words.
struct Command {
    Mode mode = Mode::play;
    std::string modeword;  // the mode's word as given (empty for play)
    std::string modevalue; // what it took: --render's kind, --write-ambdec's file
    Choices choices;
    std::vector<std::string> given; // the words of the choices given, in their order
    std::string unknown;            // the first word that looked like an option and was none
    std::string problem;            // the first thing wrong with a value, or an unknown word
    // What this invocation cannot do as asked: a second mode, or a choice its mode cannot
    // honour; said and refused (exit 2) before anything is read or written.
    std::string refusal;
    std::vector<std::string> rest; // the words of the file name
};

// Options first, `--` ends them; a word that takes a value never takes an option word.
Command parsecommand(const std::vector<std::string>& words);

// The usage text: the synopsis, then a line for each mode and choice, from the tables.
const std::string& usage();

// A time as seconds (90.5) or [h:]mm:ss[.fff]; negative when it is neither.
double parsetime(const std::string& text);

} // namespace session
