#include "sfsys/osbind.h"

#include "platform/volume.h"

#include <cstring>
#include <string>

namespace {
// The shortcut service is per thread, as it was where this library began.
thread_local bool shortcutsready = false;
} // namespace

int oscominit() {
    if (shortcutsready) return 0; // already initialised on this thread
    shortcutsready = true;
    return 1;
}

void oscomexit() { shortcutsready = false; }

const char* oscheckname(const char* name) {
    const char* dot = std::strrchr(name, '.');
    const char* slash = std::strrchr(name, '/');
    if (!dot || !slash || dot < slash || name[0] != '/') return "Illegal filename: internal error";

    platform::VolumeInfo volume;
    if (!platform::queryvolume(name, &volume))
        return "Illegal filename: can't get volume information";

    const char* last = slash + 1;
    std::size_t lastlen = std::strlen(last);
    if (volume.fstype == platform::msdos_magic && volume.namelen == 12) {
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
