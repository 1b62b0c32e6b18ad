// The texts about a file: stream labels, lengths, peaks and times, shown and taken.
#include "app/formattext.h"
#include "session/choices.h"
#include "snd/snd.h"

#include "qtmain.h"

#include <gtest/gtest.h>

// Checks the text helpers as pure value-to-string tables: the first test covers labels, lengths
// and peaks, the second times in both directions. Strings are compared whole, so spacing and
// capitals count. The time table marks a refused input by a negative number, and the same table
// runs through both parsers before the command line is tried.
TEST(FormatText, StreamLabelsLengthAndPeaks) {
    struct Case {
        int channelformat, channels;
        field::Layout layout;
        const char* label;
    } cases[] = {{sndchanbformat, 2, field::Layout::fuma, "B-Format(UHJ)"},
                 {sndchanbformat, 3, field::Layout::fuma, "B-format(1st)"},
                 {sndchanbformat, 4, field::Layout::fuma, "B-format(1st)"},
                 {sndchanbformat, 5, field::Layout::fuma, "B-format(2nd, Horiz.)"},
                 {sndchanbformat, 6, field::Layout::fuma, "B-format(2nd Horiz., 1st height)"},
                 {sndchanbformat, 7, field::Layout::fuma, "B-format(3rd, Horiz.)"},
                 {sndchanbformat, 8, field::Layout::fuma, "B-format(3rd Horiz., 1st height)"},
                 {sndchanbformat, 9, field::Layout::fuma, "B-format(2nd, 3-D)"},
                 {sndchanbformat, 10, field::Layout::fuma, "Undefined B-format!"},
                 {sndchanbformat, 11, field::Layout::fuma, "B-format(3rd Horiz., 2nd height)"},
                 {sndchanbformat, 16, field::Layout::fuma, "B-format(3rd, 3-D)"},
                 {sndchannone, 11, field::Layout::plain, "PCM"},
                 {sndchanquad, 4, field::Layout::plain, "PCM"},
                 {sndchannone, 4, field::Layout::ambix, "ambiX(1st)"},
                 {sndchannomask, 9, field::Layout::ambix, "ambiX(2nd)"},
                 {sndchannone, 16, field::Layout::ambix, "ambiX(3rd)"}};
    // The layout decides the label along with the channel count: 11 channels are named under fuma
    // but are PCM under plain. A failure prints only the count, which several rows share.
    for (const auto& c : cases)
        EXPECT_EQ(streamlabel(c.channelformat, c.channels, c.layout), c.label) << c.channels;
    // The first argument counts samples over all channels: 192003 over 4 channels is 48000 frames
    // with 3 samples left over.
    EXPECT_EQ(lengthtext(lengthsecs(4 * 48000 + 3, 4, 48000)), "1.00"); // whole frames only
    EXPECT_EQ(lengthtext(lengthsecs(2 * 66150, 2, 44100)), "1.50");
    // Levels are 20*log10 of each pair's first value, so 0.5 gives -6.02. The second value is not
    // shown, and a space follows the last entry too.
    EXPECT_EQ(peakstext({{1.0f, 0}, {0.5f, 7}, {0.0f, 9}}), "0.00 -6.02 -inf ");
    EXPECT_EQ(peakstext({}), "");
}

TEST(FormatText, TimesShownAndTaken) {
    struct Shown {
        double elapsed, total;
        const char* text;
    } shown[] = {{0, 0, "0:00.0 / 0:00.0"},
                 {1.55, 125, "0:01.5 / 2:05.0"}, // tenths cut: never ahead of the sound
                 {59.99, 60, "0:59.9 / 1:00.0"},
                 {3599.9, 4000, "0:59:59 / 1:06:40"},
                 {7322, 7322.5, "2:02:02 / 2:02:02"},
                 {-1, 10, "0:00.0 / 0:10.0"}};
    // The total picks the form for both times: 3599.9 is under an hour, but beside 4000 it shows
    // as 0:59:59.
    for (const auto& c : shown) EXPECT_EQ(timetext(c.elapsed, c.total), c.text) << c.elapsed;
    struct Taken {
        const char* text;
        double seconds; // negative: refused
    } taken[] = {
        {"90.5", 90.5},      {"0", 0},       {"1:30", 90}, {"01:30.25", 90.25}, {"1:00:00", 3600},
        {"0:01:30.5", 90.5}, {"", -1},       {"abc", -1},  {"-5", -1},          {"1:75", -1},
        {"1:2:3:4", -1},     {"1.5:00", -1}, {"+3", -1},   {"inf", -1},         {"1:", -1}};
    // Exact comparison works because the fractions .5 and .25 have exact binary values; a refusal
    // must be exactly -1.
    for (const auto& c : taken) EXPECT_EQ(parsetime(c.text), c.seconds) << c.text;
    for (const auto& c : taken) EXPECT_EQ(session::parsetime(c.text), c.seconds) << c.text;
    session::Command o = session::parsecommand({"--start", "1:30", "f.wav"});
    EXPECT_EQ(o.choices.start, 90);
    EXPECT_EQ(o.rest, std::vector<std::string>{"f.wav"});
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--start"},
          std::vector<std::string>{"--start", "soon", "f.wav"}}) {
        // The whole result is replaced, so the 90 parsed earlier cannot carry over.
        o = session::parsecommand(words);
        EXPECT_LT(o.choices.start, 0);
        EXPECT_EQ(o.problem, "--start needs a time: seconds (90.5) or [h:]mm:ss[.fff]");
    }
}
