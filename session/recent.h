// The desktop's list of recently used files (the freedesktop bookmark format that file managers
// and file dialogs read), through GLib: files Kelvaton opened are added under its name, and its
// Open Recent list is read back from there.
#pragma once

#include <string>
#include <vector>

namespace session {

// The list's file: $XDG_DATA_HOME/recently-used.xbel (~/.local/share/ without it).
std::string recentlist();
// Adds (or moves to the front) a file opened; false when the list cannot be written.
bool addrecent(const std::string& path);
// The files Kelvaton opened, newest first, at most this many, those still there only.
std::vector<std::string> recentfiles(int most);

} // namespace session
