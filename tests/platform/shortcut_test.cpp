// Opening a soundfile through its shortcut: symbolic links and Shell Link files.
#include "sfhelp.h"

#include "platform/files.h"
#include "platform/shortcut.h"
#include "sfsys/osbind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using fx::err;

namespace {

// Each test puts takes and shortcuts in a temporary folder, then opens a name through sfopenfile
// or asks the shortcut functions beneath it directly. opened() folds the outcome into one string,
// the path reached or the error text in angle brackets, so one comparison checks both success and
// the reason for a failure. Tests that also check sferrcode read it straight after the open, since
// it is shared by the whole library.
class Shortcuts : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::mkdir(dir.file("takes").c_str(), 0755), 0); }
    // Opens name, and on success returns the name the record holds and closes it.
    std::string opened(const std::string& name, int mode = 0) {
        int fd = sfopenfile(name.c_str(), mode);
        if (fd < 0) return "<" + err() + ">";
        // Copied before the close, as the record belongs to the library.
        std::string result = sfgetfile(fd)->filename;
        sfclosefile(fd);
        return result;
    }
    fx::TempDir dir;
};

} // namespace

// The folder holds no shortcut at all, so these opens succeed only if the ending is cut off, in
// either case of letters.
TEST_F(Shortcuts, NameEndingInLnkIsTheFileItself) {
    std::string mix = dir.write("mix.wav", fx::simplewave());
    EXPECT_EQ(opened(mix + ".lnk"), mix);
    EXPECT_EQ(opened(mix + ".LNK", 1), mix);
}

// mix.wav itself never exists here; reaching the take proves that the shortcut was followed.
TEST_F(Shortcuts, MissingFileIsOpenedThroughItsShortcut) {
    std::string take = dir.write("takes/take one.wav", fx::simplewave());
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make; // writes the shortcut at the path given
    } cases[] = {
        {"symbolic link",
         [&](const std::string& at) { ASSERT_EQ(::symlink("takes/take one.wav", at.c_str()), 0); }},
        {"shell link, relative path",
         [&](const std::string& at) {
             // The backslashes and the leading dot have to be turned into a path from the link's
             // own folder.
             dir.write("mix.wav.lnk", fx::shelllink("", ".\\takes\\take one.wav", "my mix"));
             (void)at;
         }},
        {"shell link, local base path only",
         [&](const std::string& at) {
             dir.write("mix.wav.lnk", fx::shelllink(take, "", ""));
             (void)at;
         }},
        {"shell link, relative path missing, local base path there",
         [&](const std::string& at) {
             dir.write("mix.wav.lnk", fx::shelllink(take, "..\\gone.wav", ""));
             (void)at;
         }},
    };
    for (auto& c : cases) {
        // The first case leaves a symbolic link here; writing the next shortcut through it could
        // overwrite the take itself.
        std::string shortcut = dir.file("mix.wav.lnk");
        ::unlink(shortcut.c_str());
        // A failed ASSERT in a case's function leaves only that function, so the checks below
        // still run.
        c.make(shortcut);
        EXPECT_EQ(opened(dir.file("mix.wav")), take) << c.what;
        EXPECT_EQ(opened(dir.file("mix.wav.lnk"), 1), take) << c.what; // ".lnk" cut, then followed
    }
}

TEST_F(Shortcuts, ShortcutReaderGivesTargetAndDescription) {
    std::string take = dir.write("takes/a.wav", fx::simplewave());
    std::string link = dir.write("a.lnk", fx::shelllink("", "takes\\a.wav", "field recording"));
    std::string target, description;
    EXPECT_EQ(platform::readshortcut(link, &target, &description),
              platform::ShortcutRead::resolved);
    EXPECT_EQ(target, take);
    EXPECT_EQ(description, "field recording");

    // The buffers start with other text, so the checks show that both were written.
    char to[osmaxpath] = "x", about[osmaxpath] = "y";
    EXPECT_EQ(osresolvelink(nullptr, link.c_str(), to, about), 0);
    EXPECT_EQ(std::string(to), take);
    EXPECT_EQ(std::string(about), "field recording");
    // After a failed read the target is empty and no longer names the take from the call before.
    std::string junk = dir.write("junk.lnk", fx::Bytes().text("not a link at all, just text"));
    EXPECT_LT(osresolvelink(nullptr, junk.c_str(), to, about), 0);
    EXPECT_EQ(std::string(to), "");
}

TEST_F(Shortcuts, WhichShortcutIsLookedFor) {
    std::string take = dir.write("takes/take1.wav", fx::simplewave());
    ASSERT_EQ(::symlink(take.c_str(), dir.file("take1.wav.lnk").c_str()), 0);
    ASSERT_EQ(::symlink(take.c_str(), dir.file("take1.LNK").c_str()), 0);
    // The marker is put back before later calls, so that a result left from an earlier one cannot
    // pass for a new one.
    char target[osmaxpath] = "unchanged";
    EXPECT_EQ(oslinktarget(dir.file("take1.wav").c_str(), target), 1);
    EXPECT_EQ(std::string(target), take);
    std::strcpy(target, "unchanged");
    EXPECT_EQ(oslinktarget(dir.file("take1.LNK").c_str(), target), 1);
    EXPECT_EQ(std::string(target), take);
    std::strcpy(target, "unchanged");
    EXPECT_EQ(oslinktarget(dir.file("other.wav").c_str(), target), 0); // no shortcut: untouched
    EXPECT_EQ(std::string(target), "unchanged");
    EXPECT_EQ(oslinktarget(nullptr, target), 0);
    EXPECT_EQ(osfileexists(dir.file("take1.LNK").c_str()), 1);
    EXPECT_EQ(osfileexists(dir.file("nothing").c_str()), 0);
}

// Every case must end in the same text and code, for both open modes. The malformed file starts
// with the right header size, 0x4C or 76, but is only 44 bytes long.
TEST_F(Shortcuts, UnusableShortcutsGiveFileNotFound) {
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"dangling symbolic link",
         [&] { ASSERT_EQ(::symlink("takes/gone.wav", dir.file("mix.wav.lnk").c_str()), 0); }},
        {"shell link to a missing file",
         [&] { dir.write("mix.wav.lnk", fx::shelllink("/nowhere/x.wav", "gone.wav", "")); }},
        {"malformed link file",
         [&] { dir.write("mix.wav.lnk", fx::Bytes().le32(0x4C).zeros(40)); }},
        {"no shortcut", [] {}},
    };
    for (auto& c : cases) {
        ::unlink(dir.file("mix.wav.lnk").c_str());
        c.make();
        for (int mode : {0, 1}) {
            // Cleared so that the 105 must come from this open and not from the one before.
            sferrcode = 0;
            EXPECT_EQ(opened(dir.file("mix.wav"), mode), "<SFile not found>") << c.what;
            EXPECT_EQ(sferrcode, 105) << c.what;
        }
    }
}

TEST_F(Shortcuts, ReadWriteOpenSortsItsFailures) {
    // A folder name of 300 characters is over the usual limit of 255. Both failures give code 105,
    // so only the text tells them apart.
    std::string deep = dir.file(std::string(300, 'd') + "/take.wav");
    EXPECT_EQ(opened(deep, 1), "<Illegal filename>");
    EXPECT_EQ(sferrcode, 105);
    EXPECT_EQ(opened(dir.file("missing.wav"), 1), "<SFile not found>");
    EXPECT_EQ(sferrcode, 105);
}

TEST_F(Shortcuts, NeverFollowedWithoutTheShortcutService) {
    std::string take = dir.write("takes/take.wav", fx::simplewave());
    ASSERT_EQ(::symlink(take.c_str(), dir.file("mix.wav.lnk").c_str()), 0);
    // In a fresh process whose thread had the service started before the library did.
    ::setenv("KELVATON_TEST_SERVICE_FIRST", "1", 1);
    // The threadsafe style runs the binary again from main, so the child finds the variable in its
    // environment at startup; that is why it is set before this and removed after. The child exits
    // with 0 only if the open was refused.
    EXPECT_EXIT(
        {
            bool refused = opened(dir.file("mix.wav")) == "<SFile not found>";
            std::filesystem::remove_all(
                dir.path()); // the child's own folder: exit skips its cleanup
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("KELVATON_TEST_SERVICE_FIRST");
    // The same link works in this process, so the refusal in the child was not due to a bad link.
    EXPECT_EQ(opened(dir.file("mix.wav")), take);
}

TEST(ErrorReport, SystemTextIsWrittenAsText) {
    ::testing::internal::CaptureStdout();
    // Used as a format, %s would read an argument that is not there and %n would write through
    // one; both must come out as plain text.
    osreporterror("Failure: %s%n", ENOENT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nFailure: %s%n\n" + platform::errortext(ENOENT) + "\n");
}
