/*
 * Keeps the program's entries in the desktop's shared bookmark file and reads them back. Nothing
 * is held between calls: adding a file loads the list, changes one entry and writes the whole list
 * out again, and reading loads it afresh, so each call starts from what is on the disk. The two
 * sides meet through appname: an entry counts as ours when that application is registered on it,
 * and the stamp of that registration gives the order.
 */
#include "session/recent.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace session {

namespace {

// The name and command the list records for the files it adds, as the desktop entry has them.
constexpr const char* appname = "kelvaton";
constexpr const char* appexec = "kelvaton %u";

// One deleter for the GLib types owned here: the pointer's type picks the matching free function,
// and unique_ptr never calls it with null.
struct Free {
    void operator()(GBookmarkFile* b) const { g_bookmark_file_free(b); }
    void operator()(gchar* s) const { g_free(s); }
    void operator()(gchar** v) const { g_strfreev(v); }
    void operator()(GError* e) const { g_error_free(e); }
};

// The list as it is on the disk; an empty one when there is none yet (or it cannot be read).
std::unique_ptr<GBookmarkFile, Free> load() {
    std::unique_ptr<GBookmarkFile, Free> list(g_bookmark_file_new());
    GError* error = nullptr;
    if (!g_bookmark_file_load_from_file(list.get(), recentlist().c_str(), &error)) {
        std::unique_ptr<GError, Free> drop(error);
        // What a failed load left behind is not built on; the caller gets a new list and never
        // null.
        list.reset(g_bookmark_file_new());
    }
    return list;
}

// Goes by the extension alone, in lower case: "take.AMB" gives audio/x-amb, and an unknown
// extension or none gives audio/x-wav.
std::string mimeof(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".amb" || ext == ".ambi") return "audio/x-amb";
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return "audio/x-aiff";
    if (ext == ".w64") return "audio/x-w64";
    return "audio/x-wav";
}

} // namespace

std::string recentlist() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_DATA_HOME counts as unset.
    const std::string dir = data && *data ? data : std::string(home ? home : "") + "/.local/share";
    return dir + "/recently-used.xbel";
}

bool addrecent(const std::string& path) {
    std::error_code ec;
    // g_filename_to_uri takes absolute paths only, so a relative name is completed first.
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return false;
    GError* error = nullptr;
    std::unique_ptr<gchar, Free> uri(g_filename_to_uri(full.c_str(), nullptr, &error));
    if (!uri) {
        std::unique_ptr<GError, Free> drop(error);
        return false;
    }
    auto list = load();
    g_bookmark_file_set_mime_type(list.get(), uri.get(), mimeof(path).c_str());
    // Registering the application again counts the use and stamps it now.
    g_bookmark_file_add_application(list.get(), uri.get(), appname, appexec);
    std::filesystem::create_directories(std::filesystem::path(recentlist()).parent_path(), ec);
    const bool ok = g_bookmark_file_to_file(list.get(), recentlist().c_str(), &error);
    if (!ok) std::unique_ptr<GError, Free> drop(error);
    return ok;
}

std::vector<std::string> recentfiles(int most) {
    auto list = load();
    gsize count = 0;
    std::unique_ptr<gchar*, Free> uris(g_bookmark_file_get_uris(list.get(), &count));
    struct Used {
        std::string path;
        gint64 when;
    };
    std::vector<Used> ours;
    for (gsize i = 0; i < count; ++i) {
        const char* uri = uris.get()[i];
        if (!g_bookmark_file_has_application(list.get(), uri, appname, nullptr)) continue;
        GDateTime* stamp = nullptr;
        if (!g_bookmark_file_get_application_info(list.get(), uri, appname, nullptr, nullptr,
                                                  &stamp, nullptr))
            continue;
        std::unique_ptr<gchar, Free> path(g_filename_from_uri(uri, nullptr, nullptr));
        std::error_code ec;
        // A URI that is not a local file gives a null path and is passed over, as is a file since
        // removed.
        if (!path || !std::filesystem::is_regular_file(path.get(), ec)) continue;
        // In microseconds, so that two files opened within one second still sort by time.
        ours.push_back({path.get(), stamp ? g_date_time_to_unix(stamp) * 1000000 +
                                                g_date_time_get_microsecond(stamp)
                                          : 0});
    }
    std::stable_sort(ours.begin(), ours.end(),
                     [](const Used& a, const Used& b) { return a.when > b.when; });
    std::vector<std::string> out;
    for (const Used& u : ours) {
        // The cut comes after the sort and the checks, so missing files take no places; a limit of
        // 0 or less gives an empty list.
        if (int(out.size()) >= most) break;
        out.push_back(u.path);
    }
    return out;
}

} // namespace session
