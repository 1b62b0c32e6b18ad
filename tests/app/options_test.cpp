// The command line as the program takes it.
#include "app/options.h"
#include "field/rotation.h"

#include "qtmain.h"

#include <gtest/gtest.h>

TEST(CommandLine, OptionsThenTheName) {
    Options o = parseoptions({"--headphones", "--ambix", "--loop", "--hrtf", "mine.sofa",
                              "--headphone-eq", "hd650.wav", "--", "--odd", "name"});
    EXPECT_TRUE(o.headphones);
    EXPECT_TRUE(o.loop);
    EXPECT_TRUE(o.ambix);
    EXPECT_EQ(o.hrtf, "mine.sofa");
    EXPECT_EQ(o.headphoneeq, "hd650.wav");
    EXPECT_TRUE(o.unknown.isEmpty());
    EXPECT_EQ(o.rest, (QStringList{"--odd", "name"}));
    o = parseoptions({"my", "--take.wav"});
    EXPECT_FALSE(o.headphones);
    EXPECT_EQ(o.rest, (QStringList{"my", "--take.wav"})); // options come first only
    o = parseoptions({"--loud", "take.wav"});
    EXPECT_EQ(o.unknown, "--loud");
    EXPECT_EQ(o.rest, QStringList{"take.wav"});
    EXPECT_EQ(o.problem, "Unknown option --loud");
    EXPECT_TRUE(parseoptions({"--help"}).help);
    EXPECT_TRUE(parseoptions({"--version"}).version);
    // --hrtf wants a file: not the end of the words, not another option.
    for (const QStringList& words : {QStringList{"--hrtf"}, QStringList{"--hrtf", "--", "f.wav"},
                                     QStringList{"--hrtf", "--headphones", "f.wav"}}) {
        o = parseoptions(words);
        EXPECT_EQ(o.problem, "--hrtf needs a SOFA file") << words.join(' ').toStdString();
        EXPECT_TRUE(o.hrtf.isEmpty());
    }
    EXPECT_TRUE(o.headphones);
    EXPECT_EQ(o.rest, QStringList{"f.wav"});
    EXPECT_EQ(parseoptions({"--headphone-eq", "--loop"}).problem,
              "--headphone-eq needs a soundfile");
    EXPECT_EQ(parseoptions({"--", "-reverse"}).rest, QStringList{"-reverse"});

    o = parseoptions({"--rotate", "90,-12.5", "--osc", "9000", "--osc-address", "::1", "f.amb"});
    EXPECT_TRUE(o.problem.isEmpty()) << o.problem.toStdString();
    EXPECT_TRUE(o.rotate);
    EXPECT_EQ(o.yaw, 90.0);
    EXPECT_EQ(o.pitch, -12.5);
    EXPECT_EQ(o.roll, 0.0);
    EXPECT_EQ(o.oscport, 9000);
    EXPECT_EQ(o.oscaddress, "::1");
    EXPECT_EQ(o.rest, QStringList{"f.amb"});
    EXPECT_EQ(parseoptions({"f.amb"}).oscaddress, "127.0.0.1"); // the loopback address by default
    const std::pair<QStringList, const char*> wrong[] = {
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
        o = parseoptions(words);
        EXPECT_EQ(o.problem, problem) << words.join(' ').toStdString();
        EXPECT_FALSE(o.rotate);
        EXPECT_EQ(o.oscport, 0);
        EXPECT_LT(o.start, 0);
    }
    // A refused value is never taken for the file's name.
    for (const QStringList& words :
         {QStringList{"--start", "-5", "f.wav"}, QStringList{"--osc", "-1", "f.wav"},
          QStringList{"--rotate", "left", "f.wav"}, QStringList{"--start", "1:-0", "f.wav"}}) {
        o = parseoptions(words);
        EXPECT_FALSE(o.problem.isEmpty()) << words.join(' ').toStdString();
        EXPECT_EQ(o.rest, QStringList{"f.wav"}) << words.join(' ').toStdString();
    }
}

// Angles wrap into the boxes' ranges as the same orientation: yaw and roll modulo 360 into
// -180..180, a pitch past a pole as the pole's other side with yaw and roll half a turn round.
TEST(CommandLine, RotationWrapsToTheSameOrientation) {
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
        const Options o = parseoptions({"--rotate", c.words, "f.amb"});
        ASSERT_TRUE(o.rotate) << c.words;
        EXPECT_NEAR(o.yaw, c.yaw, 1e-9) << c.words;
        EXPECT_NEAR(o.pitch, c.pitch, 1e-9) << c.words;
        EXPECT_NEAR(o.roll, c.roll, 1e-9) << c.words;
        // The same turn of the field as the words say.
        const QStringList v = QString(c.words).split(',');
        const field::Matrix3 want =
            field::scenematrix(v[0].toDouble(), v.size() > 1 ? v[1].toDouble() : 0,
                               v.size() > 2 ? v[2].toDouble() : 0);
        const field::Matrix3 got = field::scenematrix(o.yaw, o.pitch, o.roll);
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << c.words;
    }
}
