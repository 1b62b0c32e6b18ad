// The one place that speaks to the Shell Link reader library.
#include "platform/shortcut.h"

#include <filesystem>
#include <liblnk.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Longest target we hand on (PATH_MAX less the terminator).
constexpr std::size_t maxtarget = 4095;

using Getsize = int (*)(liblnk_file_t*, size_t*, liblnk_error_t**);
using Getstring = int (*)(liblnk_file_t*, uint8_t*, size_t, liblnk_error_t**);

// A UTF-8 string value of the link, or empty when it has none.
std::string linkstring(liblnk_file_t* file, Getsize getsize, Getstring getstring) {
    liblnk_error_t* error = nullptr;
    size_t size = 0;
    std::string value;
    // The size includes the terminating zero, so 4096 bytes still hold the longest target of 4095.
    if (getsize(file, &size, &error) == 1 && size > 0 && size <= maxtarget + 1) {
        std::vector<uint8_t> buffer(size);
        if (getstring(file, buffer.data(), size, &error) == 1)
            value.assign(reinterpret_cast<const char*>(buffer.data()));
    }
    if (error) liblnk_error_free(&error);
    return value;
}

// A Windows path stored in a link, taken against the shortcut's folder.
std::string besidelink(const fs::path& folder, std::string stored) {
    for (char& c : stored)
        if (c == '\\') c = '/';
    // With the folder /music/links, a stored ..\snd\a.wav becomes /music/snd/a.wav. A drive such
    // as C: is no root here, so C:\a.wav becomes /music/links/C:/a.wav.
    return (folder / stored).lexically_normal().string();
}

bool exists(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so one whose target is gone counts as missing.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace

ShortcutRead readshortcut(const std::string& path, std::string* target, std::string* description) {
    // Emptied first, so that both strings are empty on each return other than resolved.
    target->clear();
    description->clear();
    const fs::path folder = fs::path(path).parent_path();

    std::error_code ec;
    // A failed check answers false here, and the path then goes on to the Shell Link reader.
    if (fs::is_symlink(path, ec)) {
        fs::path to = fs::read_symlink(path, ec);
        if (ec) return ShortcutRead::unresolved;
        // Joining keeps an absolute target as it is and puts a relative one under the link's
        // folder. Unlike a Shell Link's, this target is not checked for existence, and a link to
        // another link is followed one step only.
        std::string full = (folder / to).lexically_normal().string();
        if (full.size() > maxtarget) return ShortcutRead::unresolved;
        *target = full;
        return ShortcutRead::resolved;
    }

    liblnk_file_t* file = nullptr;
    liblnk_error_t* error = nullptr;
    if (liblnk_file_initialize(&file, &error) != 1) {
        if (error) liblnk_error_free(&error);
        return ShortcutRead::unavailable;
    }
    ShortcutRead result = ShortcutRead::unresolved;
    if (liblnk_file_open(file, path.c_str(), LIBLNK_OPEN_READ, &error) == 1) {
        std::string relative = linkstring(file, liblnk_file_get_utf8_relative_path_size,
                                          liblnk_file_get_utf8_relative_path);
        std::string local =
            linkstring(file, liblnk_file_get_utf8_local_path_size, liblnk_file_get_utf8_local_path);
        std::string chosen;
        // The relative path comes first, so a shortcut moved together with its target finds the
        // moved copy before the old place.
        if (!relative.empty() && exists(besidelink(folder, relative)))
            chosen = besidelink(folder, relative);
        else if (!local.empty() && exists(besidelink(folder, local)))
            chosen = besidelink(folder, local);
        // The stored strings were limited on their own, but joined with the folder they can be
        // longer, so the length is checked again.
        if (!chosen.empty() && chosen.size() <= maxtarget) {
            *target = chosen;
            *description = linkstring(file, liblnk_file_get_utf8_description_size,
                                      liblnk_file_get_utf8_description);
            result = ShortcutRead::resolved;
        }
        liblnk_file_close(file, nullptr);
    }
    // Set when the open failed; the strings read above free their own errors. The file object is
    // freed on both outcomes, but closed only after a successful open.
    if (error) liblnk_error_free(&error);
    liblnk_file_free(&file, nullptr);
    return result;
}

} // namespace platform
