// The soundfile table, name resolution, open and close.
#include "fixtures.h"

#include "platform/files.h"
#include "sfsys/sfsysint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using fx::TempDir;

namespace {

// Returned as a std::string so that EXPECT_EQ against a literal compares the characters.
std::string err() { return sferrstr(); }

// Sets or clears KSQ_SOUND_EXT for one test.
class SoundExt {
  public:
    explicit SoundExt(const char* value) {
        // The old value is copied before the change below, because setenv and unsetenv may
        // invalidate the pointer getenv returned. had_ keeps a variable that was set but empty
        // apart from one that was not set.
        if (const char* old = std::getenv("KSQ_SOUND_EXT")) saved_ = old, had_ = true;
        if (value)
            setenv("KSQ_SOUND_EXT", value, 1);
        else
            unsetenv("KSQ_SOUND_EXT");
    }
    // Runs on an early return from a failed ASSERT too, so one test's setting cannot leak into the
    // next.
    ~SoundExt() {
        if (had_)
            setenv("KSQ_SOUND_EXT", saved_.c_str(), 1);
        else
            unsetenv("KSQ_SOUND_EXT");
    }

  private:
    std::string saved_;
    bool had_ = false;
};

// Runs the body with the working directory moved to dir.
template <class F> void indir(const std::string& dir, F body) {
    char old[4096];
    // A failed ASSERT here returns from indir alone; the calling test goes on after the call.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // An ASSERT that fails inside the lambda returns only from the lambda, so the old directory is
    // still restored.
    body();
    ASSERT_EQ(chdir(old), 0);
}

} // namespace

TEST(SfErrors, TextBeforeAnyErrorIsNoPreviousError) {
    // Both conditions are judged in the death test's child process and come back as its exit
    // status, 0 when they hold and 1 when not. A forked child inherits the parent's state, so an
    // error recorded earlier in the same process would show up here.
    EXPECT_EXIT(std::exit(err() == "no previous error" && sferrcode == 0 ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

// Startup must already have run in the process when this test begins. The call has to die, and its
// stderr has to match the pattern.
TEST(SfStartup, SecondStartupStops) { EXPECT_DEATH(sfstartup("again"), "!KSQ_COM_READY"); }

TEST(SfTable, LookupRefusesOutOfRangeAndClosedDescriptors) {
    TempDir dir;
    std::string path = dir.write("a.wav", fx::simplewave());
    int fd = sfopenfile(path.c_str(), 0);
    ASSERT_GE(fd, 1000);
    ASSERT_NE(sfgetfile(fd), nullptr);
    ASSERT_EQ(sfclosefile(fd), 0);

    // 999 and 2000 lie just outside the range 1000 to 1999, and fd is in range but already closed.
    // Lookup and close share code 101, so only the text shows that close puts its own message in
    // place of the lookup's.
    for (int bad : {999, 2000, -1, fd}) {
        sferrcode = 0;
        EXPECT_EQ(sfgetfile(bad), nullptr) << bad;
        EXPECT_EQ(sferrcode, 101);
        EXPECT_EQ(err(), "soundfile descriptor does not refer to an open soundfile");
        EXPECT_EQ(sfclosefile(bad), -1);
        EXPECT_EQ(sferrcode, 101);
        EXPECT_EQ(err(), "SFSYS: close: bad file ID (already closed?)");
    }
}

TEST(SfTable, ThousandOpensThenTooManyThenLowestFreeSlot) {
    TempDir dir;
    std::string path = dir.write("a.wav", fx::simplewave());
    std::vector<int> fds;
    // Descriptors are 1000 plus the slot number, so this needs an empty table at the start: a
    // descriptor left open by an earlier test would shift the numbers.
    for (int i = 0; i < 1000; ++i) {
        int fd = sfopenfile(path.c_str(), 0);
        ASSERT_EQ(fd, 1000 + i) << err();
        fds.push_back(fd);
    }
    EXPECT_EQ(sfopenfile(path.c_str(), 0), -1);
    EXPECT_EQ(sferrcode, 104);
    EXPECT_EQ(err(), "Too many Sfiles are open");

    // 1500 is freed before 1200, yet the next two opens get 1200 and then 1500. A table that
    // reused the slot freed first would fail here.
    ASSERT_EQ(sfclosefile(1500), 0);
    ASSERT_EQ(sfclosefile(1200), 0);
    EXPECT_EQ(sfopenfile(path.c_str(), 0), 1200);
    EXPECT_EQ(sfopenfile(path.c_str(), 0), 1500);
    // The two reopened files took their old numbers, so fds still names all 1000 open descriptors
    // and the loop empties the table for later tests.
    for (int fd : fds) EXPECT_EQ(sfclosefile(fd), 0);
}

TEST(SfTable, SameFileTwiceGivesTwoIndependentDescriptors) {
    TempDir dir;
    std::string path = dir.write("a.wav", fx::simplewave());
    int a = sfopenfile(path.c_str(), 0);
    int b = sfopenfile(path.c_str(), 0);
    ASSERT_GE(a, 1000);
    ASSERT_GE(b, 1000);
    EXPECT_NE(a, b);
    // Closing one descriptor must leave the other's SfFile in place, with its own data size of 400
    // bytes.
    ASSERT_EQ(sfclosefile(a), 0);
    ASSERT_NE(sfgetfile(b), nullptr);
    EXPECT_EQ(sfgetfile(b)->datasize, 400);
    EXPECT_EQ(sfclosefile(b), 0);
}

// Files opened and closed on two threads at once (a whole-file job beside the window) each get a
// slot of their own: no descriptor is handed out twice, and each reads its own file.
TEST(SfTable, TwoThreadsOpenAndCloseWithoutSharingASlot) {
    TempDir dir;
    const std::string path = dir.write("a.wav", fx::simplewave());
    // Reports through its return value, so a failure on either thread ends that thread's loop and
    // is asserted on the test's own thread.
    auto churn = [&path] {
        for (int i = 0; i < 300; ++i) {
            const int fd = sfopenfile(path.c_str(), 0);
            if (fd < 1000) return false;
            SfFile* f = sfgetfile(fd);
            const bool mine = f && f->datasize == 400;
            // The close comes first in the condition, so the descriptor is given back even when
            // mine is false.
            if (sfclosefile(fd) != 0 || !mine) return false;
        }
        return true;
    };
    // launch::async forces a second thread; a deferred call would run only at get(), after the
    // first churn had finished.
    auto other = std::async(std::launch::async, churn);
    EXPECT_TRUE(churn());
    EXPECT_TRUE(other.get());
    EXPECT_EQ(sfgetfile(1000), nullptr); // all given back
}

TEST(SfNames, KindByExtension) {
    struct Case {
        const char* name;
        int kind;
    } cases[] = {
        {"/s/Song.WAV", 1},    {"/s/song.Aifc", 3}, {"/s/field.ambi", 1}, {"/s/x.amb", 1},
        {"/s/x.aif", 2},       {"/s/x.AIFF", 2},    {"/s/x.afc", 3},      {"/s/x.aic", 3},
        {"/s/x.ana", 5},       {"/s/x.trn", 5},     {"/s/notes.txt", 0},  {"/s/mix.wav.lnk", 1},
        {"/s/mix.WAV.LNK", 1}, {"song.wav", 0},     {"/a.wav/take", 0},   {"/s/.wav", 1},
        {"/s/x.evl", 5},       {"/s/wav", 0},
    };
    // Case is ignored and a trailing .lnk is dropped before the extension is read. Only the last
    // path component counts, so the dot in /a.wav/take gives 0. A name without a slash, such as
    // song.wav, also gives 0, so callers need to pass a resolved path.
    for (const auto& c : cases) EXPECT_EQ(sfextkind(c.name), c.kind) << c.name;
}

TEST(SfNames, FullNameResolvesRelativeNamesLinksAndDefaultExtension) {
    TempDir dir;
    indir(dir.path(), [&] {
        SoundExt ext("AIFF");
        // The test creates neither sub nor take1: the ".." is resolved in the text of the name,
        // and the default extension is added in the case in which it was set.
        char* full = sffullname("sub/../take1");
        ASSERT_NE(full, nullptr) << err();
        EXPECT_EQ(std::string(full), dir.file("take1.AIFF"));
        // The caller owns the returned array and must release it with delete[].
        delete[] full;

        full = sffullname("mix.wav.LNK");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(std::string(full), dir.file("mix.wav"));
        delete[] full;

        // A name with a known extension keeps it, and the default AIFF is not added.
        full = sffullname("analysis.frq");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(std::string(full), dir.file("analysis.frq"));
        delete[] full;
    });
}

TEST(SfNames, ResolutionFailures) {
    struct Case {
        const char* name;
        const char* ext; // KSQ_SOUND_EXT, nullptr for unset
        const char* text;
    } cases[] = {
        {"take1", nullptr, "unknown sound file type - extension not set"},
        {"notes.txt", nullptr, "unknown sound file type - extension not set"},
        {"take1", "mp3", "unknown sound file type - bad KSQ_SOUND_EXT setting"},
        {"take1", ".wav", "unknown sound file type - bad KSQ_SOUND_EXT setting"},
        {"", "wav", "can't find full path for soundfile - bad drive?"},
    };
    // sfopenfile must pass on the text that sffullname set. The setting is a bare extension, so
    // ".wav" with its dot is refused like "mp3". The empty name fails although its setting is
    // valid, which ties that failure to the path.
    for (const auto& c : cases) {
        SoundExt ext(c.ext);
        sferrcode = 0;
        EXPECT_EQ(sffullname(c.name), nullptr) << c.name;
        EXPECT_EQ(sferrcode, 116);
        EXPECT_EQ(err(), c.text);
        EXPECT_EQ(sfopenfile(c.name, 0), -1);
        EXPECT_EQ(err(), c.text);
    }
    // 5005 characters with a valid extension, so it is the path that fails and not the sound file
    // type.
    std::string huge = "/" + std::string(5000, 'a') + ".wav";
    EXPECT_EQ(sffullname(huge.c_str()), nullptr);
    EXPECT_EQ(err(), "can't find full path for soundfile - bad drive?");
    for (int mode : {0, 1}) { // no name at all
        sferrcode = 0;
        EXPECT_EQ(sfopenfile(nullptr, mode), -1);
        EXPECT_EQ(sferrcode, 116);
        EXPECT_EQ(err(), "can't find full path for soundfile - bad drive?");
    }
}

// The whole path has only 309 characters, but its last component has 304. That gives the name
// check's own message instead of the full path one.
TEST(SfNames, NameCheckMessageFailsResolution) {
    std::string name = "/tmp/" + std::string(300, 'x') + ".wav";
    EXPECT_EQ(sfopenfile(name.c_str(), 0), -1);
    EXPECT_EQ(sferrcode, 116);
    EXPECT_EQ(err(), "Illegal filename: filename component is too long");
}

TEST(SfOpen, DefaultExtensionOpensTheFile) {
    TempDir dir;
    dir.write("take1.wav", fx::simplewave());
    indir(dir.path(), [&] {
        SoundExt ext("wav");
        int fd = sfopenfile("take1", 0);
        ASSERT_GE(fd, 1000) << err();
        // The stored name is the resolved absolute path with its extension, not the "take1" that
        // was passed in.
        EXPECT_EQ(std::string(sfgetfile(fd)->filename), dir.file("take1.wav"));
        EXPECT_EQ(sfclosefile(fd), 0);
    });
}

TEST(SfOpen, MissingOrForbiddenFiles) {
    TempDir dir;
    std::string missing = dir.file("missing.wav");
    for (int mode : {0, 1}) {
        sferrcode = 0;
        EXPECT_EQ(sfopenfile(missing.c_str(), mode), -1);
        EXPECT_EQ(sferrcode, 105);
        EXPECT_EQ(err(), "SFile not found");
    }
    // A folder name too long for the system, though its last component is fine.
    std::string deep = dir.file(std::string(300, 'd') + "/take.wav");
    // The same name gives different texts by mode: the writable open reports an illegal filename,
    // the read-only open a missing file.
    EXPECT_EQ(sfopenfile(deep.c_str(), 1), -1);
    EXPECT_EQ(sferrcode, 105);
    EXPECT_EQ(err(), "Illegal filename");
    EXPECT_EQ(sfopenfile(deep.c_str(), 0), -1);
    EXPECT_EQ(err(), "SFile not found");

    if (geteuid() != 0) { // root may write anything
        std::string ro = dir.write("ro.wav", fx::simplewave());
        ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
        // A writable open of a file with mode 0444 fails; it does not fall back to read-only.
        EXPECT_EQ(sfopenfile(ro.c_str(), 1), -1);
        EXPECT_EQ(err(), "SFile not found");
    }
}

// A folder or a named pipe with a soundfile's name fails at once, as a missing file does; a pipe
// must not wait for a writer.
TEST(SfOpen, NamesThatAreNotRegularFilesFailAtOnce) {
    TempDir dir;
    std::string folder = dir.file("folder.wav"), pipe = dir.file("pipe.wav");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    for (const std::string& name : {folder, pipe}) {
        for (int mode : {0, 1}) {
            sferrcode = 0;
            auto open =
                std::async(std::launch::async, [&] { return sfopenfile(name.c_str(), mode); });
            if (open.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
                ADD_FAILURE() << name << " mode " << mode << ": the open waits";
                // Lets it go on: a writer that hands it a little and goes away.
                int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                // The writer was opened with O_NONBLOCK, so without a reader that open fails at
                // once instead of hanging the test as well.
                char zeros[64] = {};
                if (writer >= 0 && ::write(writer, zeros, sizeof zeros) < 0) ADD_FAILURE();
                if (writer >= 0) close(writer);
                // The task holds references to name and mode, so it must end before the loop moves
                // on.
                open.wait();
            }
            int fd = open.get();
            EXPECT_EQ(fd, -1) << name << " mode " << mode;
            if (fd >= 0) sfclosefile(fd);
            // The open ran on another thread, so these checks need the error code and text to be
            // shared between threads. get() has already put the two in order.
            EXPECT_EQ(sferrcode, 105);
            EXPECT_EQ(err(), "SFile not found");
        }
    }
}

TEST(SfOpen, UnknownContentIsRefusedAndLeavesNoHandle) {
    TempDir dir;
    fx::Bytes avi = fx::riff({fx::chunk("avih", fx::pattern(56))}, "AVI ");
    struct Case {
        const char* name;
        fx::Bytes bytes;
    } cases[] = {{"avi.wav", avi},
                 {"short.wav", fx::Bytes().tag("RIFF").le32(4)},
                 {"empty.wav", fx::Bytes()},
                 {"form.aif", fx::Bytes().tag("FORM").le32(4).tag("8SVX")}};
    // open returns the lowest free handle number. If a refused sfopenfile kept its handle, the
    // same probe after the loop would get a higher number.
    int before = open("/dev/null", O_RDONLY);
    close(before);
    for (auto& c : cases) {
        std::string path = dir.write(c.name, c.bytes);
        // The extensions are all valid, so the refusal comes from the content: a RIFF of another
        // type, a header that stops after its size, an empty file, and a FORM of another type.
        EXPECT_EQ(sfopenfile(path.c_str(), 0), -1) << c.name;
        EXPECT_EQ(sferrcode, 113);
        EXPECT_EQ(err(), "Internal error: can't find file type");
    }
    int after = open("/dev/null", O_RDONLY);
    close(after);
    EXPECT_EQ(before, after); // every handle was closed
    // and the slot was freed: the next open takes the lowest slot again
    std::string good = dir.write("good.wav", fx::simplewave());
    int fd = sfopenfile(good.c_str(), 0);
    EXPECT_EQ(fd, 1000);
    sfclosefile(fd);
}

TEST(SfOpen, ReadOnlyOpenAndCloseChangesNothing) {
    TempDir dir;
    std::string path = dir.write("keep.wav", fx::simplewave(2, 16, 1000));
    // A fixed time in the past makes a rewrite visible in the modification time even when it puts
    // back identical bytes.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto before = fx::readall(path);

    int fd = sfopenfile(path.c_str(), 0);
    ASSERT_GE(fd, 1000);
    EXPECT_EQ(sfgetfile(fd)->readonly, 1);
    EXPECT_EQ(sfclosefile(fd), 0);

    // The second open is writable, but nothing is changed through it, so its close must not touch
    // the file either.
    fd = sfopenfile(path.c_str(), 1);
    ASSERT_GE(fd, 1000);
    EXPECT_EQ(sfgetfile(fd)->readonly, 0);
    EXPECT_EQ(sfclosefile(fd), 0);

    EXPECT_EQ(fx::readall(path), before);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
}

namespace {
// File services that fail the close.
struct FailingClose : platform::FileServices {
    int close(int handle) override {
        // The real close runs first, so the handle is released and only the result is made to
        // fail.
        platform::FileServices::close(handle);
        return -1;
    }
};
} // namespace

TEST(SfClose, FailedCloseReportsAndStillFreesTheDescriptor) {
    TempDir dir;
    std::string path = dir.write("a.wav", fx::simplewave());
    int fd = sfopenfile(path.c_str(), 0);
    ASSERT_GE(fd, 1000);
    FailingClose failing;
    // Installed after the open, so only the close meets it, and taken out before failing goes out
    // of scope.
    platform::setfiles(&failing);
    EXPECT_EQ(sfclosefile(fd), -1);
    platform::setfiles(nullptr);
    EXPECT_EQ(sferrcode, 103);
    EXPECT_EQ(err(), "write error: system had trouble closing file");
    EXPECT_EQ(sfgetfile(fd), nullptr);
}
