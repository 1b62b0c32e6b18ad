/*
 * Checks full names against the limits of the volume that holds them, follows .lnk files to their
 * targets and prints system error texts. oslinktarget builds the shortcut's name, tests it with
 * osfileexists and hands it to osresolvelink, which copies the platform layer's strings into the
 * caller's fixed buffers. The one piece of state is a per-thread flag, raised by oscominit and
 * lowered by oscomexit.
 */
#include "sfsys/osbind.h"

#include "platform/files.h"
#include "platform/shortcut.h"
#include "platform/volume.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {
// The shortcut service is per thread, as it was where this library began.
thread_local bool shortcutsready = false;
} // namespace

// Gives 1 only to the call that raises the flag. Nothing is counted, so a single oscomexit undoes
// any number of starts on its thread.
int oscominit() {
    if (shortcutsready) return 0; // already initialised on this thread
    shortcutsready = true;
    return 1;
}

void oscomexit() { shortcutsready = false; }

const char* oscheckname(const char* name) {
    const char* dot = std::strrchr(name, '.');
    const char* slash = std::strrchr(name, '/');
    // The last dot must belong to the last component: /a.b/c is refused because its dot lies in
    // the directory part.
    if (!dot || !slash || dot < slash || name[0] != '/') return "Illegal filename: internal error";

    platform::VolumeInfo volume;
    if (!platform::queryvolume(name, &volume))
        return "Illegal filename: can't get volume information";

    const char* last = slash + 1;
    std::size_t lastlen = std::strlen(last);
    if (volume.fstype == platform::msdos_magic && volume.namelen == 12) {
        // dot is the last dot, so a different first dot means there are at least two, as in
        // a.b.wav.
        if (std::strchr(last, '.') != dot)
            return "Illegal filename: FAT filenames cannot have more than 1 dot";
        if (std::strlen(dot + 1) > 3)
            return "Illegal filename: FAT filenames cannot have more than 3 letters after dot";
        if (dot - last > 8)
            return "Illegal filename: FAT filenames cannot have more than 8 letters before dot";
        return nullptr;
    }
    if (static_cast<long>(lastlen) > volume.namelen)
        return "Illegal filename: filename component is too long";
    return nullptr;
}

int osfileexists(const char* path) {
    // lstat looks at a link itself, not at what it points to; any failure counts as absent.
    struct stat st;
    return ::lstat(path, &st) == 0 ? 1 : 0;
}

void osreporterror(const char* caption, int code) {
    // The system's text is written as text, never used as a format.
    std::string text = platform::errortext(code);
    std::fputs("\n", stdout);
    std::fputs(caption, stdout);
    std::fputs("\n", stdout);
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
}

int osresolvelink(void*, const char* shortcut, char* target, char* description) {
    target[0] = '\0';
    description[0] = '\0';
    std::string to, about;
    switch (platform::readshortcut(shortcut, &to, &about)) {
    case platform::ShortcutRead::unavailable:
        osreporterror("Failure: CoCreateInstance", ENOMEM);
        return -2;
    case platform::ShortcutRead::unresolved: return -1;
    case platform::ShortcutRead::resolved: break;
    }
    // The terminator needs a byte too: 4095 characters fit, 4096 are refused and target stays
    // empty.
    if (to.size() >= std::size_t(osmaxpath)) return -1;
    std::memcpy(target, to.c_str(), to.size() + 1);
    // A description too long for its buffer is cut; the target never is.
    std::size_t n = std::min(about.size(), std::size_t(osmaxpath - 1));
    std::memcpy(description, about.data(), n);
    description[n] = '\0';
    return 0;
}

int oslinktarget(const char* name, char* target) {
    if (!name || !target) return 0;
    std::string shortcut = name;
    const char* dot = std::strrchr(name, '.');
    // The comparison ignores case, so song.LNK is kept while song.wav becomes song.wav.lnk.
    if (!dot || strcasecmp(dot, ".lnk") != 0) shortcut += ".lnk";
    if (shortcut.size() >= std::size_t(osmaxpath)) return 0;
    if (!osfileexists(shortcut.c_str())) return 0;
    char description[osmaxpath];
    if (osresolvelink(nullptr, shortcut.c_str(), target, description) >= 0) return 1;
    target[0] = '\0';
    return 0;
}
