/*
 * Turns command-line words and remembered settings into the values of Choices, and writes the help
 * text from the same tables. KELVATON_CHOICES is expanded here three times, into a table of
 * descriptions, the reading of a value and the setting of a flag, so an entry added to that list
 * reaches all three. parsecommand looks each option word up among the modes, then among the
 * choices, and passes values on to takevalue. What it finds wrong stays in the Command it returns;
 * nothing is printed here. Checks that depend on the mode wait until the options have been read.
 */
#include "session/choices.h"

#include "field/rotation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace session {

// Built at the first call and constant from then on, so pointers into it stay good. #id makes each
// name the spelling of its field in Choices, which is what takevalue and takeremembered compare
// against.
const std::vector<ChoiceInfo>& choicetable() {
    static const std::vector<ChoiceInfo> table = {
#define KELVATON_CHOICE_INFO(id, kind, def, key, word, value, problem, help, menu, modes)          \
    {#id, Kind::kind, key, word, value, problem, help, menu, modes},
        KELVATON_CHOICES(KELVATON_CHOICE_INFO)
#undef KELVATON_CHOICE_INFO
    };
    return table;
}

// Null when no choice has this name. The pointer is into the static table, so the caller does not
// own it.
const ChoiceInfo* choiceinfo(const char* name) {
    for (const ChoiceInfo& c : choicetable())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Mode::play has no entry: it is what remains when no mode word was given. For a word kind the
// value is both the list that oneof checks and its separators; line breaks in a help text are
// indented by usage.
const std::vector<ModeInfo>& modetable() {
    static const std::vector<ModeInfo> table = {
        {Mode::loudness, "--loudness", Kind::flag, "", "",
         "print the file's loudness as these options would play it (EBU R128:\n"
         "integrated, range, true peak; W alone for B-format); then exit"},
        {Mode::convention, "--convention", Kind::flag, "", "",
         "print what the whole B-format file's levels say of its convention\n"
         "(FuMa, ambiX or N3D) and channel order; then exit (status 1 when they\n"
         "disagree with how it would be played, or it is not B-format)"},
        {Mode::render, "--render", Kind::word, "binaural|speakers|ambix",
         "--render needs binaural, speakers or ambix",
         "write the file as these options would play it, then exit: binaural\n"
         "(both ears), speakers (the preset's or the square's feeds) or ambix\n"
         "(turned by --rotate); float samples, from --start for --length"},
        {Mode::writeambdec, "--write-ambdec", Kind::text, "F", "--write-ambdec needs a file name",
         "write the designed decoder as an AmbDec preset (for FILE's order, else\n"
         "third), say its quality, then exit"},
        {Mode::listdevices, "--list-devices", Kind::flag, "", "",
         "list the output devices: name, host API, channels; then exit"},
        {Mode::help, "--help", Kind::flag, "", "", "show this text and exit (also -h)"},
        {Mode::version, "--version", Kind::flag, "", "", "show the version and exit (also -V)"},
    };
    return table;
}

namespace {

// A number written out whole: no spaces, no sign other than a leading minus, finite.
bool number(const std::string& text, double* v) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no leading plus, so one is stepped over here: +90 reads as 90.
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, *v);
    // end == last refuses trailing characters such as 12x, though *v has been written by then, so
    // callers use it only on true. from_chars also reads inf and nan, which isfinite turns away.
    return !text.empty() && ec == std::errc() && end == last && std::isfinite(*v);
}

// One to three numbers parted by commas; those left out stay 0, so 90 gives 90, 0, 0. An empty
// part, as in 90,,5, is refused, and *a is written only when the whole text has been read.
bool readangles(const std::string& text, Angles* a) {
    double v[3] = {0, 0, 0};
    int n = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // n == 3 is tested first, so a fourth number is refused before v[n++] could write past the
        // array. After the last comma the length is huge, and substr cuts it at the end of the
        // text.
        if (n == 3 || !number(text.substr(from, comma - from), &v[n++])) return false;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    field::wrapangles(&v[0], &v[1], &v[2]);
    *a = Angles{true, v[0], v[1], v[2]};
    return true;
}

// Digits only, from 1 to most.
bool readwhole(const std::string& text, int most, int* v) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars would accept a minus, hence the test of the first character. A number too large
    // for int comes back as an error in ec, so it is refused rather than wrapped.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || ec != std::errc() ||
        end != text.data() + text.size() || n < 1 || n > most)
        return false;
    *v = n;
    return true;
}

bool oneof(const std::string& word, const char* words) {
    // With bars put round both sides, ambix is found in binaural|speakers|ambix but ambi is not.
    const std::string list = std::string("|") + words + "|";
    return !word.empty() && list.find("|" + word + "|") != std::string::npos;
}

// Reads the value into the choice named; false when it does not do.
bool takevalue(Choices& c, const ChoiceInfo& info, const std::string& value, bool has) {
    bool ok = has;
// Expands to one test per choice, and only the one whose name matches reads the value. When has is
// false, the && keeps readinto from being called, so the field keeps what it had.
#define KELVATON_CHOICE_READ(id, kind, def, key, word, valuename, problem, help, menu, modes)      \
    if (std::strcmp(info.name, #id) == 0) ok = ok && readinto(c.id, info, value);
    // Generic because the macro calls it with fields of different types: the field's type picks
    // the branch at compile time, and the kind then picks the range within it.
    auto readinto = [](auto& field, const ChoiceInfo& i, const std::string& v) -> bool {
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, bool>) {
            field = true;
            return true;
        } else if constexpr (std::is_same_v<T, std::string>) {
            // info.value holds the allowed words for this kind; other strings are taken as they
            // are, even empty.
            if (i.kind == Kind::word && !oneof(v, i.value)) return false;
            field = v;
            return true;
        } else if constexpr (std::is_same_v<T, double>) {
            if (i.kind == Kind::hertz) {
                double hz = 0;
                if (!number(v, &hz) || hz < 20 || hz > 300) return false;
                field = hz;
                return true;
            }
            if (i.kind == Kind::level) {
                double db = 0;
                if (!number(v, &db) || db < -60 || db > 0) return false;
                field = db;
                return true;
            }
            // Any double that is neither hertz nor level is a time; parsetime answers -1 for what
            // it cannot read.
            const double t = parsetime(v);
            if (t < 0) return false;
            field = t;
            return true;
        } else if constexpr (std::is_same_v<T, Angles>) {
            return readangles(v, &field);
        } else if constexpr (std::is_same_v<T, int>) {
            // A count goes up to 1024, any other whole number up to 65535, the highest port
            // number.
            return readwhole(v, i.kind == Kind::count ? 1024 : 65535, &field);
        } else {
            // The remaining type is Target, from -70 to 0, its true marking it as set. A field of
            // a new type would land here too, and needs a branch of its own above.
            double t = 0;
            if (!number(v, &t) || t < -70 || t > 0) return false;
            field = Target{true, t};
            return true;
        }
    };
    // A flag carries no value, so being named is enough; this has to come before the expansion
    // below, which tests ok.
    if (info.kind == Kind::flag) ok = true;
    KELVATON_CHOICES(KELVATON_CHOICE_READ)
#undef KELVATON_CHOICE_READ
    return ok;
}

} // namespace

// Flags are handled apart because takevalue can only switch one on, while a remembered flag may be
// off. Any other kind passes the same checks as on the command line.
bool takeremembered(Choices* c, const ChoiceInfo& info, const std::string& value) {
    if (info.kind != Kind::flag) return takevalue(*c, info, value, true);
    // The window has written flags as 1 and 0; the settings' own form is true and false.
    const bool on = value == "true" || value == "1";
    // Any other text leaves the flag as it was and returns false.
    if (!on && value != "false" && value != "0") return false;
    // The macro names each field in turn, whatever its type, so this must compile for all of them;
    // for a field that is not bool it does nothing.
    auto set = [on]([[maybe_unused]] auto& field) {
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, bool>) field = on;
    };
#define KELVATON_CHOICE_FLAG(id, kind, def, key, word, valuename, problem, help, menu, modes)      \
    if (std::strcmp(info.name, #id) == 0) set(c->id);
    KELVATON_CHOICES(KELVATON_CHOICE_FLAG)
#undef KELVATON_CHOICE_FLAG
    return true;
}

namespace {

// Keeps the first reason only, so later conflicts do not hide the one met first.
void refuse(Command* c, const std::string& why) {
    if (c->refusal.empty()) c->refusal = why;
}

} // namespace

// Seconds from s, mm:ss or h:mm:ss, or -1 when the text is not a time, so callers test for a
// negative result.
double parsetime(const std::string& text) {
    if (text.empty()) return -1;
    double seconds = 0;
    int parts = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = text.find(':', from);
        const std::string part = text.substr(from, colon - from);
        const bool last = colon == std::string::npos;
        // An empty part covers a leading, trailing or doubled colon; a fourth part is refused.
        if (++parts > 3 || part.empty()) return -1;
        // Digits and a decimal point only: no sign anywhere; minutes and hours are whole.
        for (char ch : part)
            if (!std::isdigit(static_cast<unsigned char>(ch)) && !(last && ch == '.')) return -1;
        double v = 0;
        if (!number(part, &v)) return -1;
        // In [h:]mm:ss the seconds and minutes stay below 60.
        if (parts > 1 && v >= 60) return -1;
        // Each further part makes the earlier ones sixty times larger: 1:02:30 goes 1, 62, 3750.
        // The first part has no upper bound, so 90:00 is 5400.
        seconds = seconds * 60 + v;
        if (last) break;
        from = colon + 1;
    }
    return seconds;
}

// Reads options up to the first word that is not one; a lone dash also ends them, and goes to
// rest. Reading goes on after a mistake, and problem, unknown and refusal each keep the first one
// found.
Command parsecommand(const std::vector<std::string>& words) {
    Command c;
    bool helpasked = false;
    std::size_t i = 0;
    auto valueafter = [&](bool* has) {
        // An option word is never a value: --hrtf --headphones is a missing file.
        *has = i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0;
        // Moves i onto the value, and the loop's own ++i then passes it. A single dash is allowed
        // in a value, so --volume -6 works.
        return *has ? words[++i] : std::string();
    };
    for (; i < words.size() && words[i].size() > 1 && words[i][0] == '-'; ++i) {
        // The short forms every program takes; any other single-dash word is no option of ours.
        const std::string w = words[i] == "-h"   ? "--help"
                              : words[i] == "-V" ? "--version"
                                                 : words[i];
        if (w == "--") {
            ++i;
            break;
        }
        const ModeInfo* mode = nullptr;
        for (const ModeInfo& m : modetable())
            if (w == m.word) mode = &m;
        if (mode) {
            std::string value;
            if (mode->kind != Kind::flag) {
                bool has = false;
                value = valueafter(&has);
                const bool ok = has && (mode->kind == Kind::text || oneof(value, mode->value));
                if (!ok && c.problem.empty()) c.problem = mode->problem;
                // Asked for even when refused: the command line then says why and does nothing.
                if (!ok && mode->mode == Mode::render) value = has ? value : "?";
            }
            if (mode->mode == Mode::help) helpasked = true;
            // The same mode given twice is no conflict, but its first value is the one kept.
            if (c.mode != Mode::play && c.mode != mode->mode)
                refuse(&c, c.modeword + " and " + w + " cannot be used together");
            if (c.mode == Mode::play) {
                c.mode = mode->mode;
                c.modeword = w;
                c.modevalue = value;
            }
            continue;
        }
        const ChoiceInfo* info = nullptr;
        // A choice with an empty word cannot be given on the command line, so it is passed over.
        for (const ChoiceInfo& ch : choicetable())
            if (*ch.word && w == ch.word) info = &ch;
        if (!info) {
            if (c.unknown.empty()) c.unknown = w;
            if (c.problem.empty()) c.problem = "Unknown option " + w;
            continue;
        }
        bool has = true;
        const std::string value = info->kind == Kind::flag ? std::string() : valueafter(&has);
        // takevalue stands first in the test so that it runs, and stores the choice, even when an
        // earlier problem is already noted.
        if (!takevalue(c.choices, *info, value, has) && c.problem.empty())
            c.problem = info->problem;
        // Noted even when its value was refused, so the checks against the mode below still see
        // it.
        c.given.push_back(w);
    }
    c.rest.assign(words.begin() + std::ptrdiff_t(i), words.end());
    // Help is always given when asked for, whatever else was said: nothing is read or written.
    if (helpasked) {
        // Returning here skips the checks below; problem and unknown stay as they were found.
        c.mode = Mode::help;
        c.refusal.clear();
        return c;
    }
    // Each choice's modes is a set of bits, one per Mode value. Tested only now because the mode
    // word may follow the choices, as in --json --loudness.
    const unsigned bit = 1u << unsigned(c.mode);
    for (const std::string& w : c.given)
        for (const ChoiceInfo& ch : choicetable())
            if (w == ch.word && !(ch.modes & bit))
                refuse(&c, (c.mode == Mode::play ? std::string("playing") : c.modeword) +
                               " cannot use " + w);
    // A design method alone would be taken and honoured nowhere.
    const auto said = [&](const char* w) {
        return std::find(c.given.begin(), c.given.end(), w) != c.given.end();
    };
    if (said("--design") && !said("--layout")) refuse(&c, "--design needs --layout");
    return c;
}

const std::string& usage() {
    static const std::string text = [] {
        std::string u =
            "Usage: kelvaton [--headphones] [--ambix] [--hrtf FILE.sofa] [--headphone-eq "
            "FILE.wav]\n"
            "                [--start TIME] [--loop]\n"
            "                [--rotate YAW[,PITCH[,ROLL]]] [--osc PORT [--osc-address ADDR]]\n"
            "                [--ambdec FILE.ambdec | --layout FILE|NAME [--design METHOD]]\n"
            "                [--device NAME] [--volume DB] [--normalize LUFS] [--] [FILE]\n"
            "       kelvaton --loudness [--json] [--jobs N] [the options above] FILE...\n"
            "       kelvaton --convention [--ambix] FILE\n"
            "       kelvaton --render binaural|speakers|ambix --out OUT.wav [--length TIME] "
            "[--bw64]\n"
            "                [the options above] FILE\n"
            "       kelvaton --render binaural|speakers|ambix --out-dir DIR [--jobs N]\n"
            "                [--from-list LIST] [the options above] [FILE...]\n"
            "       kelvaton --layout FILE|NAME [--design METHOD] --write-ambdec OUT.ambdec "
            "[FILE]\n"
            "       kelvaton --list-devices\n"
            "Plays a multichannel soundfile: WAVE, B-format .amb, AIFF or AIFC.\n"
            "Reads FLAC, Ogg (Opus, Vorbis, FLAC), MP4/MOV and Matroska/WebM audio too, through\n"
            "FFmpeg (an Opus or 360-video field by its container's word); writes WAVE only.\n";
        // Each word and its value in a column of 17, the help beside it; a longer one pushes its
        // help along; the help's further lines under the column.
        auto line = [&u](std::string head, const char* help) {
            // The column begins after 19 characters, two of them the indent: --help fills 8 and
            // gets 11 spaces. A head of 19 or more gets a single space.
            head = "  " + head;
            head += head.size() < 19 ? std::string(19 - head.size(), ' ') : " ";
            std::string h = help;
            // Each newline grows to 20 characters, itself and 19 spaces; stepping over them keeps
            // the search from finding the same newline again.
            for (std::size_t at = 0; (at = h.find('\n', at)) != std::string::npos; at += 20)
                h.replace(at, 1, "\n" + std::string(19, ' '));
            u += head + h + "\n";
        };
        for (const ChoiceInfo& c : choicetable()) {
            if (!*c.word) continue;
            // A word kind's value is its list of alternatives, too long for the column, so METHOD
            // stands in for it.
            std::string value = c.kind == Kind::word ? "METHOD" : c.value;
            line(std::string(c.word) + (value.empty() ? "" : " " + value), c.help);
        }
        for (const ModeInfo& m : modetable())
            line(std::string(m.word) + (m.mode == Mode::render ? " KIND"
                                        : *m.value && m.kind == Kind::text
                                            ? std::string(" ") + m.value
                                            : ""),
                 m.help);
        // Written by hand because parsecommand treats -- itself and neither table holds it.
        line("--", "the words after it are the file name, whatever they are");
        return u;
    }();
    return text;
}

} // namespace session
