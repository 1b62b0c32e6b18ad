/*
 * Reads AmbDec presets and decodes with them to speaker feeds. loadambdec fetches the text and
 * parseambdec turns it into a checked AmbdecPreset. The decoder is then set up by configure for a
 * B-format stream or by configurechannels for ordinary speaker channels; both fill the same column
 * map and matrix and end in finish, which derives filters, gains and delays. process needs one of
 * them to have returned true. It takes each frame through scaling, near-field compensation, the
 * band split, the matrix, bass management and the delay lines, with state that carries over
 * between calls until reset.
 */
#include "field/ambdec.h"

#include "field/finite.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace field {

int AmbdecPreset::order() const {
    int top = 0;
    // An empty list gives 0. The mask 1ff, ACN 0 to 8, gives 2.
    for (int acn : acns) top = std::max(top, orderofacn(acn));
    return top;
}

namespace {

constexpr std::size_t largestpreset = 1 << 20;
constexpr int mostspeakers = 64;
constexpr std::int64_t maxdelaysamples = std::int64_t(16) << 20; // 64 MiB of delay lines

// A decimal number as presets write it, whatever the locale's decimal mark: no sign of plus, no
// hexadecimal, nothing after it.
bool number(const std::string& word, double* v) {
    if (word.empty()) return false;
    const char* end = word.data() + word.size();
    // "-3" and "1e3" pass. "+3" does not parse, "0x10" stops at the x, and "inf" parses but is not
    // finite. *v may have been written even when the result is false.
    const auto [stop, error] = std::from_chars(word.data(), end, *v, std::chars_format::general);
    return error == std::errc() && stop == end && std::isfinite(*v);
}

// The columns of the older versions: FuMa's channels, in its order, of the full orders up to ver
// and the horizontal ones (degree and order alike) up to hor.
std::vector<int> fumacolumns(int hor, int ver) {
    std::vector<int> acns;
    for (const FumaComponent& k : fumacomponents) {
        // ACN is l * l + l + m, so ACN 4 is l = 2, m = -2. With hor 2 and ver 1 the columns are
        // the four of orders 0 and 1 plus ACN 4 and 8; ACN 5 to 7 are left out because they are
        // not horizontal.
        const int l = orderofacn(k.acn), m = k.acn - l * l - l;
        if (l <= ver || (l <= hor && std::abs(m) == l)) acns.push_back(k.acn);
    }
    return acns;
}

bool scaleof(const std::string& word, CoeffScale* s) {
    if (word == "fuma" || word == "fmset")
        *s = CoeffScale::fuma;
    else if (word == "sn3d")
        *s = CoeffScale::sn3d;
    else if (word == "n3d")
        *s = CoeffScale::n3d;
    else
        return false;
    return true;
}

} // namespace

bool parseambdec(const std::string& text, AmbdecPreset* out, std::string* why) {
    // Everything goes into a local preset that is moved to *out at the very end, so a failed parse
    // leaves the caller's preset as it was.
    AmbdecPreset p;
    // Editors on some systems begin a UTF-8 file with a byte order mark: not part of a key.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream in(bom ? text.substr(3) : text);
    std::string line;
    int lineno = 0;
    // -1 stands for "not given", which lets the checks after the loop tell a missing key from a
    // value of 0. ver has a usable default and is not required.
    int speakercount = -1, version = -1, hor = -1, ver = 0;
    bool ended = false, hasmask = false, hasbands = false, hasscale = false;
    bool hasmatrix[3] = {false, false, false}; // matrix, lfmatrix, hfmatrix
    // block says which keys are legal on the current line. band says where the rows of an open
    // matrix go: 0 for matrix and lfmatrix, 1 for hfmatrix.
    enum { top, speakers, matrix } block = top;
    int band = 0;
    auto fail = [&](const std::string& reason) {
        *why = "line " + std::to_string(lineno) + ": " + reason;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineno;
        // Comments are cut before the line is split into words, so a # ends a description as well.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        const std::string& key = w[0];
        // Inside a block just the block's own keys are known. A forgotten /} is therefore reported
        // at the next top-level key, as an unknown one.
        if (block == speakers) {
            if (key == "/}") {
                block = top;
            } else if (key == "add_spkr") {
                if (w.size() < 5 || w.size() > 6)
                    return fail("add_spkr needs id distance azimuth elevation [port]");
                AmbdecSpeaker s;
                s.id = w[1];
                if (!number(w[2], &s.distance) || !number(w[3], &s.azimuth) ||
                    !number(w[4], &s.elevation))
                    return fail("add_spkr: a number that does not parse");
                if (s.distance < 0 || s.distance > 100)
                    return fail("add_spkr: a distance outside 0-100 m");
                if (w.size() == 6) s.port = w[5];
                if (int(p.speakers.size()) >= mostspeakers) return fail("more than 64 speakers");
                p.speakers.push_back(s);
            } else {
                return fail("unknown key in the speakers block: " + key);
            }
            continue;
        }
        if (block == matrix) {
            if (key == "/}") {
                block = top;
            } else if (key == "order_gain") {
                // Gains are kept per band, so lfmatrix and hfmatrix may each have their own
                // order_gain line.
                if (!p.ordergain[band].empty()) return fail("order_gain given twice");
                if (w.size() < 2 || w.size() > 5) return fail("order_gain needs 1 to 4 gains");
                for (std::size_t i = 1; i < w.size(); ++i) {
                    double g;
                    if (!number(w[i], &g)) return fail("order_gain: a number that does not parse");
                    p.ordergain[band].push_back(g);
                }
            } else if (key == "add_row") {
                // A row's length is checked against the column count, which the mask or the orders
                // have to settle first.
                if (!hasmask) return fail("add_row before /dec/chan_mask");
                if (int(w.size()) - 1 != p.columns())
                    return fail("add_row has " + std::to_string(w.size() - 1) +
                                " coefficients for " + std::to_string(p.columns()) + " columns");
                if (int(p.rows[band].size()) >= mostspeakers) return fail("more than 64 rows");
                std::vector<double> row;
                for (std::size_t i = 1; i < w.size(); ++i) {
                    double c;
                    if (!number(w[i], &c)) return fail("add_row: a number that does not parse");
                    row.push_back(c);
                }
                p.rows[band].push_back(row);
            } else {
                return fail("unknown key in a matrix block: " + key);
            }
            continue;
        }
        // The first line with any words after /end stops the reading, so what follows is not
        // parsed.
        if (ended) break;
        auto one = [&](std::string* value) {
            if (w.size() != 2) return false;
            *value = w[1];
            return true;
        };
        std::string value;
        double v = 0;
        if (key == "/description") {
            // Taken from the raw line instead of the words, to keep the spacing inside the text.
            // If only blanks follow the key, the erase removes them all.
            p.description = line.substr(line.find(key) + key.size());
            p.description.erase(0, p.description.find_first_not_of(" \t"));
        } else if (key == "/version") {
            if (!one(&value) || !number(value, &v)) return fail("/version needs a number");
            if (v != 1 && v != 2 && v != 3) return fail("version " + value + " (1 to 3 are read)");
            version = int(v);
        } else if (key == "/dec/chan_mask") {
            if (!one(&value)) return fail("/dec/chan_mask needs a hexadecimal mask");
            char* end = nullptr;
            const unsigned long m = std::strtoul(value.c_str(), &end, 16);
            // strtoul stops at the first character it cannot use, so anything left over means the
            // mask is malformed.
            if (!end || *end || value.empty())
                return fail("/dec/chan_mask: not hexadecimal: " + value);
            if (m == 0) return fail("/dec/chan_mask names no channel");
            // Bits 0 to 15 are ACN 0 to 15, which ends at third order. The mask b, 1011 in binary,
            // names ACN 0, 1 and 3: first order without height.
            if (m >> 16) return fail("/dec/chan_mask names channels beyond third order");
            if (hor >= 0) return fail("/dec/chan_mask and /dec/hor_order both given");
            p.acns.clear();
            for (int acn = 0; acn < 16; ++acn)
                if (m & (1ul << acn)) p.acns.push_back(acn);
            hasmask = true;
        } else if (key == "/dec/hor_order" || key == "/dec/ver_order") {
            if (!one(&value) || !number(value, &v) || v < 0 || v > 3 || v != std::floor(v))
                return fail(key + " must be 0 to 3");
            if (key == "/dec/hor_order") {
                // hasmask is set by either way of naming the channels. With hor still negative it
                // can only have come from chan_mask, so the two ways cannot be mixed in either
                // order.
                if (hasmask && hor < 0) return fail("/dec/chan_mask and /dec/hor_order both given");
                hor = int(v);
            } else {
                ver = int(v);
            }
            // The columns are rebuilt whenever either order arrives, so the two keys may come in
            // any order; ver_order on its own waits for hor_order. With hor 1 and ver 2 the
            // horizontal order is raised to 2.
            if (hor >= 0) {
                p.acns = fumacolumns(std::max(hor, ver), ver);
                hasmask = true;
            }
        } else if (key == "/dec/freq_bands") {
            if (!one(&value) || (value != "1" && value != "2"))
                return fail("/dec/freq_bands must be 1 or 2");
            p.bands = value == "1" ? 1 : 2;
            hasbands = true;
        } else if (key == "/dec/speakers") {
            if (!one(&value) || !number(value, &v) || v < 1 || v > mostspeakers ||
                v != std::floor(v))
                return fail("/dec/speakers must be 1 to 64");
            speakercount = int(v);
        } else if (key == "/dec/coeff_scale") {
            if (!one(&value) || !scaleof(value, &p.scale))
                return fail("/dec/coeff_scale must be fuma, sn3d or n3d");
            hasscale = true;
        } else if (key == "/opt/input_scale") {
            CoeffScale s;
            if (!one(&value) || !scaleof(value, &s))
                return fail("/opt/input_scale must be fuma, sn3d or n3d");
            p.inputscale = value;
        } else if (key == "/opt/nfeff_comp") {
            if (!one(&value) || (value != "none" && value != "input" && value != "output"))
                return fail("/opt/nfeff_comp must be none, input or output");
            p.nfeff = value;
        } else if (key == "/opt/delay_comp" || key == "/opt/level_comp") {
            if (!one(&value) || (value != "on" && value != "off"))
                return fail(key + " must be on or off");
            (key == "/opt/delay_comp" ? p.delaycomp : p.levelcomp) = value == "on";
        } else if (key == "/opt/xover_freq") {
            if (!one(&value) || !number(value, &v) || v <= 0 || v > 20000)
                return fail("/opt/xover_freq must be a frequency up to 20000 Hz");
            p.xoverfreq = v;
        } else if (key == "/opt/xover_ratio") {
            if (!one(&value) || !number(value, &v) || std::fabs(v) > 30)
                return fail("/opt/xover_ratio must be a number of dB within 30");
            p.xoverratio = v;
        } else if (key == "/speakers/{") {
            if (!p.speakers.empty()) return fail("a second speakers block");
            block = speakers;
        } else if (key == "/matrix/{" || key == "/lfmatrix/{" || key == "/hfmatrix/{") {
            // which remembers each kind of block separately, while matrix and lfmatrix share band
            // 0. Whether the blocks suit freq_bands can be judged only at the end, since that key
            // may come later.
            const int which = key == "/matrix/{" ? 0 : key == "/lfmatrix/{" ? 1 : 2;
            if (hasmatrix[which])
                return fail("a second " + key.substr(0, key.size() - 2) + " block");
            hasmatrix[which] = true;
            band = which == 2 ? 1 : 0;
            block = matrix;
        } else if (key == "/end") {
            ended = true;
        } else {
            return fail("unknown key: " + key);
        }
    }
    // Reached when the text ends inside a block; the line reported is the last one read.
    if (block != top) return fail("a block is not closed with /}");
    if (!ended) return fail("no /end");
    if (version < 0) return fail("no /version");
    if (!hasmask || !hasbands || speakercount < 0 || !hasscale)
        return fail("/dec/chan_mask (or /dec/hor_order), /dec/freq_bands, /dec/speakers and "
                    "/dec/coeff_scale are all needed");
    if (int(p.speakers.size()) != speakercount)
        return fail(std::to_string(p.speakers.size()) + " speakers added, /dec/speakers says " +
                    std::to_string(speakercount));
    // One band wants matrix and neither of the others; two bands want both of the others and no
    // matrix.
    if (p.bands == 1 ? !hasmatrix[0] || hasmatrix[1] || hasmatrix[2]
                     : hasmatrix[0] || !hasmatrix[1] || !hasmatrix[2])
        return fail(p.bands == 1 ? "one band needs one /matrix/ block"
                                 : "two bands need /lfmatrix/ and /hfmatrix/ blocks");
    for (int b = 0; b < p.bands; ++b) {
        // configure indexes the rows by speaker and the gains by order without checking, so both
        // counts have to hold here. Gains are counted up to the highest order even if the mask
        // skips some: ACN 4 alone needs three.
        if (int(p.rows[b].size()) != speakercount)
            return fail(std::to_string(p.rows[b].size()) + " rows in a matrix for " +
                        std::to_string(speakercount) + " speakers");
        if (int(p.ordergain[b].size()) < p.order() + 1)
            return fail("order_gain has fewer gains than the mask has orders");
    }
    *out = std::move(p);
    return true;
}

bool loadambdec(const std::string& path, AmbdecPreset* preset, std::string* why) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    // Opening a FIFO or a device would wait for a writer that never comes.
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    // An early refusal by the size on disk, before a buffer is allocated.
    if (std::size_t(st.st_size) > largestpreset) {
        *why = "larger than 1 MiB, no preset is";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::strerror(errno);
        return false;
    }
    // One byte over the limit, so that a file that grew after stat is still noticed instead of
    // being cut off silently.
    std::string text(largestpreset + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // A short read is the usual case and sets the stream's fail bit; gcount tells how much
    // arrived.
    text.resize(std::size_t(in.gcount()));
    if (text.size() > largestpreset) {
        *why = "larger than 1 MiB, no preset is";
        return false;
    }
    return parseambdec(text, preset, why);
}

namespace {
// Azimuth and elevation in degrees, azimuth positive to the left, indexed by the bit of a WAVE
// channel mask. Bit 3 is the LFE, which has no direction: its entry is a placeholder that
// configurechannels passes over.
constexpr double maskdirection[18][2] = {
    {30, 0}, {-30, 0}, {0, 0},  {0, 0},   {150, 0}, {-150, 0}, {15, 0},   {-15, 0},  {180, 0},
    {90, 0}, {-90, 0}, {0, 90}, {30, 45}, {0, 45},  {-30, 45}, {150, 45}, {180, 45}, {-150, 45}};
} // namespace

// A bit outside the table gives 0, straight ahead.
double maskazimuth(int bit) { return bit >= 0 && bit < 18 ? maskdirection[bit][0] : 0; }
double maskelevation(int bit) { return bit >= 0 && bit < 18 ? maskdirection[bit][1] : 0; }

bool routeschannels(const AmbdecPreset& p) {
    int mains = 0, subs = 0;
    // configurechannels depends on this count: with at least one main speaker its search for the
    // nearest one is sure to find something.
    for (const AmbdecSpeaker& sp : p.speakers) (issubwoofer(sp.id) ? subs : mains) += 1;
    return p.subcrossover > 0 && subs > 0 && mains > 0;
}

bool issubwoofer(const std::string& id) {
    std::string up;
    // The cast is needed because toupper is undefined for negative characters, which UTF-8 names
    // can hold.
    for (char c : id) up += char(std::toupper(static_cast<unsigned char>(c)));
    // Only the beginning counts: "sub2", "Lfe" and "SW1" are subwoofers, "left-sub" is not.
    return up.rfind("LFE", 0) == 0 || up.rfind("SUB", 0) == 0 || up.rfind("SW", 0) == 0;
}

void compensateatmeanradius(AmbdecPreset* p) {
    double sum = 0;
    int n = 0;
    for (const AmbdecSpeaker& s : p->speakers)
        if (!issubwoofer(s.id) && s.distance > 0) sum += s.distance, ++n;
    p->nfeff = "input";
    // 0 when no speaker qualifies, which makes finish fall back to the farthest speaker's
    // distance. Whether compensation runs at all is still up to p->nfc, which is not touched here.
    p->nfcdistance = n > 0 ? sum / n : 0;
}

bool AmbdecDecoder::configure(const AmbdecPreset& p, int n, Layout layout, int rate,
                              std::string* why, double reference) {
    if (layoutorder(layout, n) == 0) {
        *why = "not B-format";
        return false;
    }
    // The crossover's tangent in finish grows without bound towards half the rate, so a two-band
    // preset has to stay below it.
    if (rate <= 0 || (p.bands == 2 && p.xoverfreq >= rate / 2.0)) {
        *why = "the crossover frequency is above half the sample rate";
        return false;
    }
    nspeakers = int(p.speakers.size());
    channels = n;
    bands = p.bands;
    ncolumns = p.columns();
    const std::vector<int>& acnof = p.acns;
    // -1 marks a file channel the preset has no column for; process skips it. The opposite case, a
    // column the file has no channel for, stays at zero there.
    column.assign(std::size_t(n), -1);
    toscale.assign(std::size_t(n), 0.0f);
    for (int c = 0; c < n; ++c) {
        // The file's channel as SN3D, then in the scale the coefficients are for.
        int acn = c;
        double tosn3d = 1;
        if (layout == Layout::fuma) {
            // fumalayout says which FuMa component each file channel holds, as it depends on the
            // channel count; from there both its ACN and its factor to SN3D are known.
            const FumaComponent& k = fumacomponents[(*fumalayout(n))[std::size_t(c)]];
            acn = k.acn, tosn3d = k.tosn3d;
        }
        const auto at = std::find(acnof.begin(), acnof.end(), acn);
        if (at == acnof.end()) continue; // a channel the preset does not decode
        const int l = orderofacn(acn);
        double scale = 1;
        // N3D is SN3D times sqrt(2l + 1): 1.732 for first order, 2.236 for second.
        if (p.scale == CoeffScale::n3d) scale = std::sqrt(2.0 * l + 1);
        if (p.scale == CoeffScale::fuma) {
            // The inverse of the factor to SN3D. For a FuMa file with a FuMa preset the two cancel
            // and the channel passes at unity.
            for (const FumaComponent& k : fumacomponents)
                if (k.acn == acn) scale = 1 / k.tosn3d;
        }
        column[std::size_t(c)] = int(at - acnof.begin());
        toscale[std::size_t(c)] = float(tosn3d * scale);
    }
    for (int b = 0; b < bands; ++b) {
        matrix[b].assign(std::size_t(nspeakers * ncolumns), 0.0f);
        for (int s = 0; s < nspeakers; ++s)
            for (int col = 0; col < ncolumns; ++col) {
                const int acn = acnof[std::size_t(col)];
                const int l = orderofacn(acn);
                // The order gains are multiplied into the matrix here, so process does not need to
                // know about them.
                matrix[b][std::size_t(s * ncolumns + col)] = float(
                    p.rows[b][std::size_t(s)][std::size_t(col)] * p.ordergain[b][std::size_t(l)]);
            }
    }
    // finish reads the highest order and the near-field filters' orders from this list, so it has
    // to be filled before the call below.
    columnorder.assign(std::size_t(ncolumns), 0);
    for (int col = 0; col < ncolumns; ++col)
        columnorder[std::size_t(col)] = orderofacn(acnof[std::size_t(col)]);
    // A B-format stream has no LFE channel, but process runs over this list whenever there are
    // subwoofers, so it needs one entry per column.
    lfegain.assign(std::size_t(ncolumns), 0.0f);
    return finish(p, rate, reference, why);
}

bool AmbdecDecoder::configurechannels(const AmbdecPreset& given, int n, std::uint32_t chanmask,
                                      int rate, std::string* why) {
    // A copy is changed, and the preset's matrix and order gains are not used at all. Its
    // distances, level and delay switches and subwoofer crossover still apply, through finish.
    AmbdecPreset p = given;
    p.nfc = false; // the near field is a B-format field's
    p.bands = 1;
    if (rate <= 0 || n <= 0 || !routeschannels(p)) {
        *why = "channels go to a preset's speakers only with its subwoofers' crossover";
        return false;
    }
    nspeakers = int(p.speakers.size());
    channels = n;
    bands = 1;
    ncolumns = n;
    column.resize(std::size_t(n));
    toscale.assign(std::size_t(n), 1.0f);
    // Each channel is its own column at unity, so process needs no separate path for channel
    // files.
    for (int c = 0; c < n; ++c) column[std::size_t(c)] = c;
    matrix[0].assign(std::size_t(nspeakers * ncolumns), 0.0f);
    matrix[1].clear();
    lfegain.assign(std::size_t(n), 0.0f);
    // Each channel to the speaker nearest where its mask puts it (one with no bit of the mask to
    // the speaker of its number); the LFE to the subwoofers at +10 dB, as is usual.
    int c = 0;
    // A file's channels follow the set bits from the lowest up, so c moves on once per set bit.
    // With mask 3f, channel 3 is the LFE (bit 3) and channel 4 is bit 4, at 150 degrees.
    for (int bit = 0; bit < 18 && c < n; ++bit) {
        if (!(chanmask & (1u << bit))) continue;
        if (bit == 3) {
            // +10 dB is a factor of 3.162. The channel gets no matrix entry, so it reaches no main
            // speaker.
            lfegain[std::size_t(c++)] = float(std::pow(10.0, 10.0 / 20));
            continue;
        }
        const double az = maskazimuth(bit) * M_PI / 180, el = maskelevation(bit) * M_PI / 180;
        int best = -1;
        // Below any cosine, so the first main speaker is taken at once. On a tie the earlier
        // speaker stays.
        double nearest = -2;
        for (int sp = 0; sp < nspeakers; ++sp) {
            const AmbdecSpeaker& k = p.speakers[std::size_t(sp)];
            if (issubwoofer(k.id)) continue;
            const double ka = k.azimuth * M_PI / 180, ke = k.elevation * M_PI / 180;
            // The cosine of the angle between two directions on the sphere; the largest means the
            // nearest. A channel at 30 degrees prefers a speaker at 45 (0.966) to one at 0
            // (0.866).
            const double cosine =
                std::sin(el) * std::sin(ke) + std::cos(el) * std::cos(ke) * std::cos(az - ka);
            if (cosine > nearest) nearest = cosine, best = sp;
        }
        // Two channels may share a nearest speaker; their signals then simply add.
        matrix[0][std::size_t(best * ncolumns + c++)] = 1.0f;
    }
    // c carries on from the mask loop. A channel numbered past the last speaker, or matching a
    // subwoofer, gets no entry and is not heard.
    for (; c < n; ++c)
        if (c < nspeakers && !issubwoofer(p.speakers[std::size_t(c)].id))
            matrix[0][std::size_t(c * ncolumns + c)] = 1.0f;
    // All columns count as order 0, as speaker channels have no ambisonic order.
    columnorder.assign(std::size_t(ncolumns), 0);
    return finish(p, rate, 0, why);
}

bool AmbdecDecoder::finish(const AmbdecPreset& p, int rate, double reference, std::string* why) {
    // The phase-matched crossover: the low band through two first-order low-passes, the high band
    // through two first-order high-passes with its sign turned, so that the bands sum to an
    // all-pass (a second-order Linkwitz-Riley pair). The ratio sets the high band over the low,
    // half of it each way.
    const double k = std::tan(M_PI * p.xoverfreq / rate);
    a = float(k / (k + 1));
    b = float((k - 1) / (k + 1));
    // Dividing by 40 instead of 20 takes half the ratio: 6 dB lowers the low band by 3 (0.708) and
    // raises the high band by 3 (1.413).
    bandgain[0] = float(std::pow(10.0, -p.xoverratio / 40));
    bandgain[1] = float(std::pow(10.0, p.xoverratio / 40));
    // Two values per column, one for each of the two cascaded sections.
    lpstate.assign(std::size_t(2 * ncolumns), 0.0f);
    hpstate.assign(std::size_t(2 * ncolumns), 0.0f);
    x.assign(std::size_t(ncolumns), 0.0f);
    low.assign(std::size_t(ncolumns), 0.0f);
    high.assign(std::size_t(ncolumns), 0.0f);
    // Distances: the farthest speaker sets the time and level the nearer ones are brought to.
    double far = 0;
    for (const auto& s : p.speakers) far = std::max(far, s.distance);
    gain.assign(std::size_t(nspeakers), 1.0f);
    delay.assign(std::size_t(nspeakers), 0);
    // In 64 bits: a crafted file's rate makes delays of any length. A second of delay, or
    // delay lines beyond 64 MiB in all, are refused rather than attempted.
    std::int64_t longest = 0;
    for (int s = 0; s < nspeakers; ++s) {
        const double d = p.speakers[std::size_t(s)].distance;
        // With the farthest speaker at 3 m, one at 1.5 m is turned down to 0.5.
        if (p.levelcomp && far > 0) gain[std::size_t(s)] = float(d / far);
        if (!p.delaycomp) continue;
        // At 48000 Hz the speaker 1.5 m nearer waits 210 samples, the time sound needs for the
        // difference.
        const double samples = std::round((far - d) / 343.0 * rate);
        // Written as a negated comparison so that a NaN is refused too, and done in doubles before
        // the conversion to int.
        if (!(samples <= rate) || samples * nspeakers >= double(maxdelaysamples)) {
            *why = "the speakers' distances need delay lines too long at " + std::to_string(rate) +
                   " Hz";
            return false;
        }
        delay[std::size_t(s)] = int(samples);
        longest = std::max<std::int64_t>(longest, delay[std::size_t(s)]);
    }
    // One slot more than the longest delay, because process writes the current sample before it
    // reads. Without delays the line is a single slot that hands the sample straight back.
    linelength = int(longest + 1);
    line.assign(std::size_t(linelength) * std::size_t(nspeakers), 0.0f);
    linepos = 0;
    // Near-field compensation, per order of each column.
    highest = 0;
    for (int order : columnorder) highest = std::max(highest, order);
    // nfcat tells process where compensation happens: 0 nowhere, 1 on the columns before the
    // bands, 2 on each speaker's feed, split by order.
    nfcat = 0;
    nfcinput = 0;
    nfc.clear();
    if (p.nfc && p.nfeff != "none" && highest > maxnfcorder) {
        *why = "near-field compensation goes to order 7";
        return false;
    }
    if (p.nfc && p.nfeff == "input") {
        nfcat = 1;
        nfcinput = p.nfcdistance > 0 ? p.nfcdistance : far;
        if (!(nfcinput > 0)) {
            *why = "near-field compensation needs the speakers' distance";
            return false;
        }
        nfc.resize(std::size_t(ncolumns));
        for (int col = 0; col < ncolumns; ++col)
            nfc[std::size_t(col)].configure(
                nfcsections(columnorder[std::size_t(col)], nfcinput, reference, rate));
    } else if (p.nfc && p.nfeff == "output") {
        nfcat = 2;
        // Each speaker has highest + 1 slots, so with highest 2 the order 2 filter of speaker 1 is
        // at index 5. Slot 0 is left unconfigured, as process adds order 0 unfiltered.
        nfc.resize(std::size_t(nspeakers) * std::size_t(highest + 1));
        for (int sp = 0; sp < nspeakers; ++sp) {
            const double d = p.speakers[std::size_t(sp)].distance;
            // Unlike the input variant there is no common distance to fall back on, so a single
            // speaker at 0 refuses the preset, a subwoofer included.
            if (!(d > 0)) {
                *why = "near-field compensation needs each speaker's distance";
                return false;
            }
            for (int l = 1; l <= highest; ++l)
                nfc[std::size_t(sp * (highest + 1) + l)].configure(
                    nfcsections(l, d, reference, rate));
        }
    }
    // Working space for the output variant, sized here so that process does not allocate.
    partial.assign(std::size_t(highest + 1), 0.0);
    // Bass management: only with a subwoofer and another speaker to take it from.
    subs.clear();
    issub.assign(std::size_t(nspeakers), false);
    highpass.clear();
    if (p.subcrossover > 0) {
        if (!(p.subcrossover < rate / 2.0)) {
            *why = "the subwoofers' crossover is above half the sample rate";
            return false;
        }
        for (int sp = 0; sp < nspeakers; ++sp)
            if (issubwoofer(p.speakers[std::size_t(sp)].id)) {
                subs.push_back(sp);
                issub[std::size_t(sp)] = true;
            }
        // With nothing but subwoofers there would be no speaker to take the bass from, so they are
        // all treated as ordinary speakers. An empty subs is what switches bass management off in
        // process.
        if (subs.size() == std::size_t(nspeakers)) subs.clear();
        if (subs.empty()) std::fill(issub.begin(), issub.end(), false);
        highpass.resize(subs.empty() ? 0 : std::size_t(nspeakers));
        // Each speaker needs a high-pass with its own state, whereas the summed bass needs just
        // one low-pass.
        for (Cascade& c : highpass) c.configure(lr4highpass(p.subcrossover, rate));
        lowpass.configure(lr4lowpass(p.subcrossover, rate));
    }
    feed.assign(std::size_t(nspeakers), 0.0f);
    return true;
}

// Clears the cascades' state and leaves their coefficients, so no new configure is needed.
void AmbdecDecoder::restartfilters() {
    for (Cascade& c : nfc) c.reset();
    for (Cascade& c : highpass) c.reset();
    lowpass.reset();
}

void AmbdecDecoder::reset() {
    std::fill(lpstate.begin(), lpstate.end(), 0.0f);
    std::fill(hpstate.begin(), hpstate.end(), 0.0f);
    std::fill(line.begin(), line.end(), 0.0f);
    linepos = 0;
    restartfilters();
}

void AmbdecDecoder::process(const float* in, int count, float* out) {
    const auto cols = std::size_t(ncolumns), spk = std::size_t(nspeakers);
    for (int i = 0; i < count; ++i) {
        const float* f = in + std::size_t(i) * std::size_t(channels);
        // Cleared every frame, so a column with no channel in the file decodes as silence.
        std::fill(x.begin(), x.end(), 0.0f);
        for (int c = 0; c < channels; ++c)
            if (column[std::size_t(c)] >= 0)
                x[std::size_t(column[std::size_t(c)])] = f[c] * toscale[std::size_t(c)];
        // Near-field compensation at the input: every column by its order, before the bands.
        if (nfcat == 1)
            for (std::size_t c = 0; c < cols; ++c) x[c] = float(nfc[c].process(x[c]));
        if (bands == 2) {
            // First-order sections, transposed direct form: y = c0 x + s; s = c1 x - b y.
            const float lp = a, hp = 1 - a; // (1 + z^-1) K/(K+1) and (1 - z^-1) 1/(K+1)
            for (std::size_t c = 0; c < cols; ++c) {
                float v = x[c];
                for (int stage = 0; stage < 2; ++stage) {
                    float& s = lpstate[2 * c + std::size_t(stage)];
                    const float y = lp * v + s;
                    s = lp * v - b * y;
                    v = y;
                }
                low[c] = v * bandgain[0];
                // The high band starts again from the unfiltered column, not from the low band's
                // output.
                v = x[c];
                for (int stage = 0; stage < 2; ++stage) {
                    float& s = hpstate[2 * c + std::size_t(stage)];
                    const float y = hp * v + s;
                    s = -hp * v - b * y;
                    v = y;
                }
                high[c] = -v * bandgain[1];
            }
        }
        float* o = out + std::size_t(i) * spk;
        for (std::size_t s = 0; s < spk; ++s) {
            float sum = 0;
            // Row s of the matrix, one coefficient per column; for two bands this is the low one.
            const float* lr = matrix[0].data() + s * cols;
            if (nfcat == 2) {
                // Each order of the speaker's feed through its own compensation.
                std::fill(partial.begin(), partial.end(), 0.0);
                if (bands == 1) {
                    for (std::size_t c = 0; c < cols; ++c)
                        partial[std::size_t(columnorder[c])] += double(lr[c]) * x[c];
                } else {
                    const float* hr = matrix[1].data() + s * cols;
                    for (std::size_t c = 0; c < cols; ++c)
                        partial[std::size_t(columnorder[c])] +=
                            double(lr[c]) * low[c] + double(hr[c]) * high[c];
                }
                // Order 0 has no filter and is added as it is.
                double total = partial[0];
                for (int l = 1; l <= highest; ++l)
                    total += nfc[s * std::size_t(highest + 1) + std::size_t(l)].process(
                        partial[std::size_t(l)]);
                sum = float(total);
            } else if (bands == 1) {
                for (std::size_t c = 0; c < cols; ++c) sum += lr[c] * x[c];
            } else {
                const float* hr = matrix[1].data() + s * cols;
                for (std::size_t c = 0; c < cols; ++c) sum += lr[c] * low[c] + hr[c] * high[c];
            }
            // Level compensation comes before the bass is collected, so the subwoofers get the
            // speakers' bass already balanced.
            feed[s] = sum * gain[s];
        }
        if (!subs.empty()) {
            // The speakers' bass summed for the subwoofers, each speaker keeping its high band:
            // their sum at the centre is an all-pass.
            double bass = 0;
            for (std::size_t s = 0; s < spk; ++s)
                if (!issub[s]) {
                    // Collected before the next line overwrites the feed with its high band; the
                    // other way round the bass would be lost.
                    bass += feed[s];
                    feed[s] = float(highpass[s].process(feed[s]));
                }
            // A channel file's LFE goes to them as it is, beside the speakers' bass.
            double lfe = 0;
            // Read from the columns, not from the feeds, and added after the low-pass, so the LFE
            // is not filtered by the crossover.
            for (std::size_t c = 0; c < cols; ++c) lfe += double(lfegain[c]) * x[c];
            // Shared by amplitude: two subwoofers play half each. The result replaces whatever the
            // matrix had decoded for them.
            const float each = float((lowpass.process(bass) + lfe) / double(subs.size()));
            for (int s : subs) feed[std::size_t(s)] = each;
        }
        for (std::size_t s = 0; s < spk; ++s) {
            // Into the speaker's delay line, out as late as its distance asks.
            float* l = line.data() + s * std::size_t(linelength);
            // A value that is not finite is stopped here, or it would come out again when the
            // delay has passed.
            l[linepos] = std::isfinite(feed[s]) ? feed[s] : 0.0f;
            // Adding linelength keeps the index from going negative. With 211 slots, position 5
            // and a delay of 210, slot 6 is read, the oldest one.
            o[s] = l[(linepos + linelength - delay[s]) % linelength];
        }
        // All speakers share one position, so it moves on only after each of them has written and
        // read.
        linepos = (linepos + 1) % linelength;
    }
    // A state gone non-finite (an input that was not a number) starts afresh.
    for (Cascade& c : nfc) c.restartifbroken();
    // These tests run once per call, not per sample. Within the call that brought the bad input,
    // the check at the delay line keeps the affected feeds at zero.
    for (Cascade& c : highpass) c.restartifbroken();
    lowpass.restartifbroken();
    // A non-finite input would stay in the crossover's state for good: it starts afresh.
    if (bands == 2 && (!allfinite(lpstate.data(), lpstate.size()) ||
                       !allfinite(hpstate.data(), hpstate.size()))) {
        std::fill(lpstate.begin(), lpstate.end(), 0.0f);
        std::fill(hpstate.begin(), hpstate.end(), 0.0f);
    }
}

} // namespace field
