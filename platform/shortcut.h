// Shortcut files as this system knows them: a symbolic link, or a Windows Shell Link file.
#pragma once

#include <string>

namespace platform {

enum class ShortcutRead {
    resolved,    // target (and description) filled
    unresolved,  // not a shortcut we can read, or its target is not there
    unavailable, // the shortcut reader itself could not start
};

// Reads the shortcut file at path: a symbolic link gives its target, made absolute against the
// link's folder; a Shell Link gives its relative path taken against the shortcut's folder (a
// backslash read as '/') when that file exists, else its local path read the same way when that
// exists, and its description string (empty when it has none).
ShortcutRead readshortcut(const std::string& path, std::string* target, std::string* description);

} // namespace platform
