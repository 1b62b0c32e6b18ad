// The filename check and the per-thread shortcut service.
#include "platform/volume.h"
#include "sfsys/osbind.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The answer fakevolume hands out. TearDown does not reset it, so a test sets it before its first
// call to check.
platform::VolumeInfo presented;
bool volumeok = true;

// The path is ignored, so a test's folders need not exist. The info is filled in even when the
// result is false.
bool fakevolume(const std::string&, platform::VolumeInfo* info) {
    *info = presented;
    return volumeok;
}

class NameCheck : public ::testing::Test {
  protected:
    void SetUp() override { platform::setvolumequery(fakevolume); }
    // The query hook is shared by the whole process. It has to be cleared here because
    // NameCheckReal expects answers about the real /tmp.
    void TearDown() override {
        platform::setvolumequery(nullptr);
        volumeok = true;
    }
    static std::string check(const std::string& name) {
        // A null result means the name is accepted. It becomes an empty string, so both outcomes
        // can be compared as text.
        const char* why = oscheckname(name.c_str());
        return why ? why : "";
    }
};

} // namespace

TEST_F(NameCheck, FatVolumeTakesOnlyEightDotThree) {
    presented = {platform::msdos_magic, 12};
    EXPECT_EQ(check("/SOUNDS/TAKE1.WAV"), "");
    // Eight letters before the dot is the longest name that passes; LONGTAKE01 has ten.
    EXPECT_EQ(check("/SOUNDS/TAKE0001.WAV"), "");
    EXPECT_EQ(check("/SOUNDS/LONGTAKE01.WAV"),
              "Illegal filename: FAT filenames cannot have more than 8 letters before dot");
    EXPECT_EQ(check("/SOUNDS/TAKE.ONE.WAV"),
              "Illegal filename: FAT filenames cannot have more than 1 dot");
    EXPECT_EQ(check("/SOUNDS/TAKE1.AIFF"),
              "Illegal filename: FAT filenames cannot have more than 3 letters after dot");
    // the rules run in order: two dots are reported before a long extension
    EXPECT_EQ(check("/SOUNDS/LONGTAKE01.X.AIFF"),
              "Illegal filename: FAT filenames cannot have more than 1 dot");
    // only the last component is tested
    EXPECT_EQ(check("/LONG.FOLDER.NAME/TAKE1.WAV"), "");
}

TEST_F(NameCheck, OtherVolumesLimitTheLastComponent) {
    presented = {0xEF53, 255};
    for (const char* ok :
         {"/SOUNDS/TAKE1.WAV", "/SOUNDS/LONGTAKE01.WAV", "/SOUNDS/TAKE.ONE.WAV", "/S/TAKE1.AIFF"})
        EXPECT_EQ(check(ok), "") << ok;
    // The limit covers the whole last component, dot and extension included: 251 + 4 = 255 just
    // fits, and 252 + 4 = 256 does not.
    EXPECT_EQ(check("/s/" + std::string(251, 'a') + ".wav"), "");
    EXPECT_EQ(check("/s/" + std::string(252, 'a') + ".wav"),
              "Illegal filename: filename component is too long");
    // an msdos volume with long names is not an 8.3 volume
    presented = {platform::msdos_magic, 255};
    EXPECT_EQ(check("/SOUNDS/LONGTAKE01.WAV"), "");
}

TEST_F(NameCheck, MalformedNamesAndMissingVolume) {
    presented = {0xEF53, 255};
    // Each of these lacks a leading slash or has no dot in its last component. In /ver1.0/take1
    // the only dot belongs to the folder, which does not count.
    for (const char* bad : {"/ver1.0/take1", "take1.wav", "//server/share", "/sounds/take1",
                            "relative/take1.wav", "C:/take1.wav"})
        EXPECT_EQ(check(bad), "Illegal filename: internal error") << bad;
    // The name itself is well formed, so the failed query is what gets reported.
    volumeok = false;
    EXPECT_EQ(check("/nowhere/take1.wav"), "Illegal filename: can't get volume information");
}

TEST(NameCheckReal, AskesTheNearestExistingFolder) {
    EXPECT_EQ(oscheckname("/tmp/no/such/folder/take1.wav"), nullptr);
    std::string longname = "/tmp/" + std::string(300, 'x') + ".wav";
    EXPECT_STREQ(oscheckname(longname.c_str()), "Illegal filename: filename component is too long");
}

TEST(ShortcutService, StartsOncePerThread) {
    // The test's main thread started it in sfstartup.
    EXPECT_EQ(oscominit(), 0);
    int first = -1, second = -1, afterexit = -1;
    // The service state belongs to the thread: a fresh thread gets 1 from its first start and 0
    // from a repeated one. Starts are not counted, since a single oscomexit after two calls is
    // enough for the next oscominit to return 1 again.
    std::thread([&] {
        first = oscominit();
        second = oscominit();
        oscomexit();
        afterexit = oscominit();
        oscomexit();
    }).join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(afterexit, 1);
}
