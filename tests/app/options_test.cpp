// The command line as the program takes it.
#include "app/options.h"

#include "qtmain.h"

#include <gtest/gtest.h>

TEST(CommandLine, OptionsThenTheName) {
    Options o = parseoptions(
        {"--headphones", "--ambix", "--loop", "--hrtf", "mine.sofa", "--", "--odd", "name"});
    EXPECT_TRUE(o.headphones);
    EXPECT_TRUE(o.loop);
    EXPECT_TRUE(o.ambix);
    EXPECT_EQ(o.hrtf, "mine.sofa");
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
        {{"--osc-address"}, "--osc-address needs a numeric address"},
    };
    for (const auto& [words, problem] : wrong) {
        o = parseoptions(words);
        EXPECT_EQ(o.problem, problem) << words.join(' ').toStdString();
        EXPECT_FALSE(o.rotate);
        EXPECT_EQ(o.oscport, 0);
    }
}
