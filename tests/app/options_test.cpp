// The command line as the program takes it.
#include "field/rotation.h"
#include "session/choices.h"

#include "qtmain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using Words = std::vector<std::string>;
// The words begin after the program's name: the first one is already read as an option.
session::Command parseoptions(const Words& words) { return session::parsecommand(words); }
std::string joined(const Words& words) {
    std::string s;
    for (const std::string& w : words) s += w + " ";
    return s;
}
} // namespace

TEST(CommandLine, OptionsThenTheName) {
    // The bare -- ends the options and is itself dropped, so --odd after it belongs to the name
    // although it looks like an option.
    session::Command o = parseoptions({"--headphones", "--ambix", "--loop", "--hrtf", "mine.sofa",
                                       "--headphone-eq", "hd650.wav", "--", "--odd", "name"});
    EXPECT_TRUE(o.choices.headphones);
    EXPECT_TRUE(o.choices.loop);
    EXPECT_TRUE(o.choices.ambix);
    EXPECT_EQ(o.choices.hrtf, "mine.sofa");
    EXPECT_EQ(o.choices.headphoneeq, "hd650.wav");
    EXPECT_TRUE(o.unknown.empty());
    EXPECT_EQ(o.rest, (Words{"--odd", "name"}));
    o = parseoptions({"my", "--take.wav"});
    EXPECT_FALSE(o.choices.headphones);
    EXPECT_EQ(o.rest, (Words{"my", "--take.wav"})); // options come first only
    // An unknown option does not stop the parse: it is kept in unknown, put into problem, and the
    // file's name after it still reaches rest.
    o = parseoptions({"--loud", "take.wav"});
    EXPECT_EQ(o.unknown, "--loud");
    EXPECT_EQ(o.rest, Words{"take.wav"});
    EXPECT_EQ(o.problem, "Unknown option --loud");
    EXPECT_EQ(parseoptions({"--help"}).mode, session::Mode::help);
    EXPECT_EQ(parseoptions({"--version"}).mode, session::Mode::version);
    // --hrtf wants a file: not the end of the words, not another option.
    for (const Words& words : {Words{"--hrtf"}, Words{"--hrtf", "--", "f.wav"},
                               Words{"--hrtf", "--headphones", "f.wav"}}) {
        // The parse goes on after the missing value, and hrtf stays empty rather than taking the
        // next option's word.
        o = parseoptions(words);
        EXPECT_EQ(o.problem, "--hrtf needs a SOFA file") << joined(words);
        EXPECT_TRUE(o.choices.hrtf.empty());
    }
    // o still holds the last of the three cases here: --headphones was refused as the value of
    // --hrtf but then took effect as an option of its own, which left f.wav as the name.
    EXPECT_TRUE(o.choices.headphones);
    EXPECT_EQ(o.rest, Words{"f.wav"});
    EXPECT_EQ(parseoptions({"--headphone-eq", "--loop"}).problem,
              "--headphone-eq needs a soundfile");
    // After -- even a name with a single leading dash is taken as it stands.
    EXPECT_EQ(parseoptions({"--", "-reverse"}).rest, Words{"-reverse"});

    // Two of the three angles are given, so roll falls back to 0. The minus sign inside 90,-12.5
    // does not make the word an option.
    o = parseoptions({"--rotate", "90,-12.5", "--osc", "9000", "--osc-address", "::1", "f.amb"});
    EXPECT_TRUE(o.problem.empty()) << o.problem;
    EXPECT_TRUE(o.choices.rotate.set);
    EXPECT_EQ(o.choices.rotate.yaw, 90.0);
    EXPECT_EQ(o.choices.rotate.pitch, -12.5);
    EXPECT_EQ(o.choices.rotate.roll, 0.0);
    EXPECT_EQ(o.choices.oscport, 9000);
    EXPECT_EQ(o.choices.oscaddress, "::1");
    EXPECT_EQ(o.rest, Words{"f.amb"});
    EXPECT_EQ(parseoptions({"f.amb"}).choices.oscaddress,
              "127.0.0.1"); // the loopback address by default
    // Several of these would pass a lenient number parser: strtod reads nan as a number, and
    // strtol skips the blank in " 9000" and takes the plus of +9000. 70000 is a whole number but
    // lies past the last port, 65535.
    const std::pair<Words, const char*> wrong[] = {
        {{"--rotate", "left"}, "--rotate needs YAW[,PITCH[,ROLL]] in degrees"},
        {{"--rotate", "1,2,3,4"}, "--rotate needs YAW[,PITCH[,ROLL]] in degrees"},
        {{"--rotate", "nan"}, "--rotate needs YAW[,PITCH[,ROLL]] in degrees"},
        {{"--rotate"}, "--rotate needs YAW[,PITCH[,ROLL]] in degrees"},
        {{"--osc", "0"}, "--osc needs a UDP port (1-65535)"},
        {{"--osc", "70000"}, "--osc needs a UDP port (1-65535)"},
        {{"--osc", "x"}, "--osc needs a UDP port (1-65535)"},
        {{"--osc", "+9000"}, "--osc needs a UDP port (1-65535)"},
        {{"--osc", " 9000"}, "--osc needs a UDP port (1-65535)"},
        {{"--osc-address"}, "--osc-address needs a numeric address"},
        {{"--start", "1:-0"}, "--start needs a time: seconds (90.5) or [h:]mm:ss[.fff]"},
        {{"--start", "-5"}, "--start needs a time: seconds (90.5) or [h:]mm:ss[.fff]"},
    };
    for (const auto& [words, problem] : wrong) {
        // Each parse starts from a fresh Command, so the checks below see the defaults and not
        // what an earlier case left behind.
        o = parseoptions(words);
        EXPECT_EQ(o.problem, problem) << joined(words);
        EXPECT_FALSE(o.choices.rotate.set);
        // A refused value leaves its choice as if never given: rotate not set, port 0, and a
        // negative start, which no accepted time can equal since -5 is itself refused.
        EXPECT_EQ(o.choices.oscport, 0);
        EXPECT_LT(o.choices.start, 0);
    }
    // A refused value is never taken for the file's name.
    for (const Words& words :
         {Words{"--start", "-5", "f.wav"}, Words{"--osc", "-1", "f.wav"},
          Words{"--rotate", "left", "f.wav"}, Words{"--start", "1:-0", "f.wav"}}) {
        // The refused word is used up with its option, even -5 and -1 with their leading dash.
        // Were it left over, rest would hold two words, or the wrong one would be opened.
        o = parseoptions(words);
        EXPECT_FALSE(o.problem.empty()) << joined(words);
        EXPECT_EQ(o.rest, Words{"f.wav"}) << joined(words);
    }
}

// Angles wrap into the boxes' ranges as the same orientation: yaw and roll modulo 360 into
// -180..180, a pitch past a pole as the pole's other side with yaw and roll half a turn round.
TEST(CommandLine, RotationWrapsToTheSameOrientation) {
    // The wanted angles, worked by hand. For 10,-100,30 the pitch is past the lower pole: -180 +
    // 100 = -80, yaw 10 + 180 = 190 wraps to -170, and roll 30 + 180 = 210 wraps to -150. A half
    // turn comes out as 180, not -180, and a pitch of exactly 90 is left alone.
    const struct {
        const char* words;
        double yaw, pitch, roll;
    } cases[] = {{"270", -90, 0, 0},
                 {"360", 0, 0, 0},
                 {"-190", 170, 0, 0},
                 {"180", 180, 0, 0},
                 {"720.5,0,-540", 0.5, 0, 180},
                 {"0,200,0", 180, -20, 180},
                 {"10,-100,30", -170, -80, -150},
                 {"0,90,0", 0, 90, 0}};
    for (const auto& c : cases) {
        const session::Command o = parseoptions({"--rotate", c.words, "f.amb"});
        ASSERT_TRUE(o.choices.rotate.set) << c.words;
        EXPECT_NEAR(o.choices.rotate.yaw, c.yaw, 1e-9) << c.words;
        EXPECT_NEAR(o.choices.rotate.pitch, c.pitch, 1e-9) << c.words;
        EXPECT_NEAR(o.choices.rotate.roll, c.roll, 1e-9) << c.words;
        // The same turn of the field as the words say.
        const QStringList v = QString(c.words).split(',');
        // Angles left out count as 0, as in the parser. The matrix is built from the words
        // unwrapped, so it checks the wrapping independently of the table above: different angles
        // are fine only if all nine elements agree.
        const field::Matrix3 want =
            field::scenematrix(v[0].toDouble(), v.size() > 1 ? v[1].toDouble() : 0,
                               v.size() > 2 ? v[2].toDouble() : 0);
        const field::Matrix3 got =
            field::scenematrix(o.choices.rotate.yaw, o.choices.rotate.pitch, o.choices.rotate.roll);
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << c.words;
    }
}
