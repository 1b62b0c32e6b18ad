/*
 * Turns a name or a file into a list of loudspeakers with directions and output channels, the form
 * a decoder is designed from. Loading tries a table of built-in layouts first, then reads a file
 * of at most 1 MiB whole and looks at its first meaningful character to choose between the JSON
 * parser and the AmbDec one. The built-in and AmbDec layouts number channels by position in the
 * list, while JSON states each channel itself. Both file branches build a separate layout and
 * assign it to the caller's once parsing has succeeded, so a refused file leaves the caller's
 * layout as it was.
 */
#include "field/layout.h"

#include "field/ambdec.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace field {

// The highest number, not a count: channels 1, 2 and 7 give 7 outputs. Imaginary loudspeakers hold
// channel 0 and so add nothing, an LFE counts, and an empty layout gives 0.
int SpeakerLayout::outputs() const {
    int n = 0;
    for (const LayoutSpeaker& s : speakers) n = std::max(n, s.channel);
    return n;
}

// For "0+5+0" this is 5 while outputs() is 6, since the LFE takes a channel without counting here.
int SpeakerLayout::real() const {
    return int(std::count_if(speakers.begin(), speakers.end(),
                             [](const LayoutSpeaker& s) { return !s.imaginary && !s.lfe; }));
}

namespace {

// The label becomes the loudspeaker's name, and its first letters decide whether the channel is an
// LFE.
struct Named {
    const char* label;
    double azimuth, elevation;
};

// BS.2051's loudspeakers in its channel order, at their nominal directions: the middle layer at
// 0 degrees, the upper at 30, the bottom at -30, the top at 90. The 5.1 layouts grow from one
// another.
std::vector<Named> operator+(std::vector<Named> a, const std::vector<Named>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// These constants are built at start-up in the order they are defined, and the later ones copy the
// earlier: moving one below its user would have it copied before it exists.
const std::vector<Named> front = {{"M+030", 30, 0}, {"M-030", -30, 0}};
// Position in the list is the channel number, so the order matters: here the centre is channel 3,
// the LFE 4 and the surrounds 5 and 6.
const std::vector<Named> fivemiddle =
    front +
    std::vector<Named>{{"M+000", 0, 0}, {"LFE1", 0, 0}, {"M+110", 110, 0}, {"M-110", -110, 0}};
const std::vector<Named> twoabove =
    fivemiddle + std::vector<Named>{{"U+030", 30, 30}, {"U-030", -30, 30}};

// Looked up by exact name and listed to the user in this order. An initialiser of a static object
// in another source file may run before this table is built, so it must not ask for a layout.
const std::pair<const char*, std::vector<Named>> standards[] = {
    {"0+2+0", front},
    {"0+5+0", fivemiddle},
    {"2+5+0", twoabove},
    {"4+5+0", twoabove + std::vector<Named>{{"U+110", 110, 30}, {"U-110", -110, 30}}},
    {"4+7+0", front + std::vector<Named>{{"M+000", 0, 0},
                                         {"LFE1", 0, 0},
                                         {"M+090", 90, 0},
                                         {"M-090", -90, 0},
                                         {"M+135", 135, 0},
                                         {"M-135", -135, 0},
                                         {"U+045", 45, 30},
                                         {"U-045", -45, 30},
                                         {"U+135", 135, 30},
                                         {"U-135", -135, 30}}},
    {"9+10+3", {{"M+060", 60, 0},   {"M-060", -60, 0},   {"M+000", 0, 0},    {"LFE1", 45, -30},
                {"M+135", 135, 0},  {"M-135", -135, 0},  {"M+030", 30, 0},   {"M-030", -30, 0},
                {"M+180", 180, 0},  {"LFE2", -45, -30},  {"M+090", 90, 0},   {"M-090", -90, 0},
                {"U+045", 45, 30},  {"U-045", -45, 30},  {"U+000", 0, 30},   {"T+000", 0, 90},
                {"U+135", 135, 30}, {"U-135", -135, 30}, {"U+090", 90, 30},  {"U-090", -90, 30},
                {"U+180", 180, 30}, {"B+000", 0, -30},   {"B+045", 45, -30}, {"B-045", -45, -30}}},
};

} // namespace

const std::vector<std::string>& standardlayouts() {
    // Built at the first call and kept, so the reference returned stays valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& s : standards) v.emplace_back(s.first);
        return v;
    }();
    return names;
}

// An unknown name leaves *layout untouched; a known one replaces its name and speakers. Radius and
// gain keep their defaults of 1.
bool standardlayout(const std::string& name, SpeakerLayout* layout) {
    for (const auto& s : standards) {
        if (name != s.first) continue;
        layout->name = name;
        layout->speakers.clear();
        int channel = 0;
        for (const Named& n : s.second) {
            LayoutSpeaker sp;
            sp.azimuth = n.azimuth;
            sp.elevation = n.elevation;
            sp.channel = ++channel;
            // True when the label starts with "LFE", so both LFE1 and LFE2 of "9+10+3" match.
            sp.lfe = std::string(n.label).rfind("LFE", 0) == 0;
            sp.name = n.label;
            layout->speakers.push_back(sp);
        }
        return true;
    }
    return false;
}

bool parselayoutjson(const std::string& text, SpeakerLayout* layout, std::string* why) {
    using nlohmann::json;
    // Nested no deeper than a layout is: a hostile file cannot run the parser's stack down.
    int depth = 0;
    // Called by the parser as it goes, so the throw stops it midway. A loudspeaker's own object
    // sits at depth 4 (document, layout, list, loudspeaker), which leaves room for nested extras
    // up to 16.
    const json::parser_callback_t limit = [&depth](int, json::parse_event_t event, json&) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            ++depth;
        else if (event == json::parse_event_t::object_end ||
                 event == json::parse_event_t::array_end)
            --depth;
        if (depth > 16) throw std::runtime_error("nested deeper than a layout is");
        return true;
    };
    json doc;
    try {
        // A syntax error lands in the first handler, which keeps the library's message from after
        // its first colon; the depth limit's exception lands in the second.
        doc = json::parse(text, limit);
    } catch (const json::parse_error& e) {
        *why = "not JSON: at byte " + std::to_string(e.byte) + ": " +
               std::string(e.what()).substr(std::string(e.what()).find(':') + 2);
        return false;
    } catch (const std::exception& e) {
        *why = std::string("not a layout: ") + e.what();
        return false;
    }
    if (!doc.is_object() || !doc.contains("LoudspeakerLayout") ||
        !doc["LoudspeakerLayout"].is_object()) {
        *why = "no \"LoudspeakerLayout\" object";
        return false;
    }
    const json& l = doc["LoudspeakerLayout"];
    if (!l.contains("Loudspeakers") || !l["Loudspeakers"].is_array()) {
        *why = "\"LoudspeakerLayout\" has no \"Loudspeakers\" list";
        return false;
    }
    if (l["Loudspeakers"].size() > std::size_t(maxlayoutspeakers)) {
        *why = "more than " + std::to_string(maxlayoutspeakers) +
               " loudspeakers, imaginary ones included";
        return false;
    }
    SpeakerLayout out;
    // A missing name, or one that is not a string, is no error: it stays empty and loadlayout puts
    // the file's name there.
    if (l.contains("Name") && l["Name"].is_string()) out.name = l["Name"].get<std::string>();
    std::set<int> channels;
    int index = 0;
    for (const json& s : l["Loudspeakers"]) {
        const std::string where = "loudspeaker " + std::to_string(++index);
        if (!s.is_object()) {
            *why = where + ": not an object";
            return false;
        }
        // A missing optional key succeeds and leaves *v at its default, but a key that is present
        // with a wrong type fails even when optional.
        auto number = [&](const char* key, double* v, bool needed) {
            if (!s.contains(key)) {
                if (needed) *why = where + ": no \"" + key + "\"";
                return !needed;
            }
            if (!s[key].is_number() || !std::isfinite(s[key].get<double>())) {
                *why = where + ": \"" + key + "\" is not a number";
                return false;
            }
            *v = s[key].get<double>();
            return true;
        };
        LayoutSpeaker sp;
        // Read as a double so that a fraction such as 2.5 is seen and refused below, not cut to 2.
        double channel = 0;
        if (!number("Azimuth", &sp.azimuth, true) || !number("Elevation", &sp.elevation, true) ||
            !number("Radius", &sp.radius, false) || !number("Gain", &sp.gain, false))
            return false;
        if (s.contains("IsImaginary")) {
            if (!s["IsImaginary"].is_boolean()) {
                *why = where + ": \"IsImaginary\" is not true or false";
                return false;
            }
            sp.imaginary = s["IsImaginary"].get<bool>();
        }
        // Any azimuth names a direction: wrapped into +-180 degrees, as a preset writes it.
        sp.azimuth = std::remainder(sp.azimuth, 360.0);
        if (!(std::fabs(sp.gain) <= maxlayoutgain)) {
            *why = where + ": \"Gain\" beyond +-" + std::to_string(int(maxlayoutgain)) + " (40 dB)";
            return false;
        }
        if (std::fabs(sp.elevation) > 90) {
            *why = where + ": elevation beyond +-90 degrees";
            return false;
        }
        if (!(sp.radius > 0) || sp.radius > 1000) {
            *why = where + ": radius not within 0 to 1000 metres";
            return false;
        }
        // An imaginary loudspeaker's "Channel" is not even read: it stays 0, outside the check for
        // duplicates.
        if (!sp.imaginary) {
            if (!number("Channel", &channel, true)) return false;
            if (channel != std::floor(channel) || channel < 1 || channel > 1024) {
                *why = where + ": \"Channel\" must be a whole number from 1 to 1024";
                return false;
            }
            sp.channel = int(channel);
            // insert reports false when the number is already taken. Gaps between channels are
            // allowed.
            if (!channels.insert(sp.channel).second) {
                *why = where + ": channel " + std::to_string(sp.channel) + " given twice";
                return false;
            }
        }
        // The place in the list, imaginary entries counted, matching the number used in the error
        // messages.
        sp.name = std::to_string(index);
        out.speakers.push_back(sp);
    }
    if (out.real() == 0) {
        *why = "no loudspeaker that is not imaginary";
        return false;
    }
    *layout = out;
    return true;
}

bool loadlayout(const std::string& nameorpath, SpeakerLayout* layout, std::string* why) {
    // Standard names win over files: a file called 0+5+0 in the current directory is reached as
    // ./0+5+0.
    if (standardlayout(nameorpath, layout)) return true;
    struct stat st {};
    if (::stat(nameorpath.c_str(), &st) != 0) {
        *why = "no such file, nor a standard layout (";
        for (const std::string& n : standardlayouts())
            *why += n + (n == standardlayouts().back() ? ")" : ", ");
        return false;
    }
    // Checked before opening, since opening a FIFO could block and the whole file is then read
    // into memory.
    if (!S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
        *why = "not a regular file of at most 1 MiB";
        return false;
    }
    std::ifstream in(nameorpath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // Skips white space and the three bytes of a UTF-8 byte order mark, which would otherwise hide
    // the opening brace.
    const auto first = s.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    // A leading '[' is no layout either, but goes to the JSON parser so that the reason given
    // speaks of JSON. An empty file takes the other branch.
    if (first != std::string::npos && (s[first] == '{' || s[first] == '[')) {
        if (!parselayoutjson(s, layout, why)) return false;
    } else {
        AmbdecPreset preset;
        if (!parseambdec(s, &preset, why)) return false;
        SpeakerLayout out;
        int channel = 0;
        for (const AmbdecSpeaker& a : preset.speakers) {
            LayoutSpeaker sp;
            sp.azimuth = a.azimuth;
            sp.elevation = a.elevation;
            // A distance of zero or less becomes 1 metre, keeping the radius positive as the JSON
            // branch does.
            sp.radius = a.distance > 0 ? a.distance : 1;
            sp.channel = ++channel;
            sp.name = a.id;
            out.speakers.push_back(sp);
        }
        *layout = out;
    }
    // Reached with an empty name by AmbDec presets and by JSON without a usable "Name":
    // /a/b/room.json is then called room.json.
    if (layout->name.empty()) {
        const auto slash = nameorpath.find_last_of('/');
        layout->name = slash == std::string::npos ? nameorpath : nameorpath.substr(slash + 1);
    }
    return true;
}

} // namespace field
