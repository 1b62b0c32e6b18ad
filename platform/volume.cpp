/*
 * Finds a volume's type and longest name length by asking statfs about the folders above a path,
 * nearest first. Queries go through a function pointer that setvolumequery replaces.
 */
#include "platform/volume.h"

#include <sys/statfs.h>

namespace platform {

namespace {

bool statfsquery(const std::string& path, VolumeInfo* info) {
    std::string dir = path;
    for (;;) {
        auto slash = dir.find_last_of('/');
        if (slash == std::string::npos) return false;
        // For /a/b/c.wav this asks about /a/b, then /a, then /, where the slash is kept; a name
        // without a slash fails at once.
        dir.resize(slash == 0 ? 1 : slash);
        struct statfs st;
        if (::statfs(dir.c_str(), &st) == 0) {
            info->fstype = static_cast<long>(st.f_type);
            info->namelen = static_cast<long>(st.f_namelen);
            return true;
        }
        if (dir == "/") return false;
    }
}

VolumeQuery currentquery = statfsquery;

} // namespace

bool queryvolume(const std::string& path, VolumeInfo* info) { return currentquery(path, info); }

void setvolumequery(VolumeQuery query) { currentquery = query ? query : statfsquery; }

} // namespace platform
