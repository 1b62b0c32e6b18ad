/*
 * Reads which ACN and which normalisation a file's channels have and turns that into a per-channel
 * index and gain, applied later to the audio in place. The data goes from the chunk bytes to a
 * track and pack ID per channel, then through maps filled in one walk of the XML, and last into an
 * AdmHoa that is handed out only when the channels form one whole order. The XML's own definitions
 * come first and the numbering of the IDs is the fallback. The writing half makes chunks by the
 * same byte layout and ID chain, so the two halves must change together.
 */
#include "field/adm.h"

#include "field/ambisonics.h"
#include "snd/snd.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace field {

// Exact comparison works because SN3D channels get the literal gain 1. An empty map also counts as
// identity.
bool AdmHoa::identity() const {
    for (std::size_t c = 0; c < acn.size(); ++c)
        if (acn[c] != int(c) || tosn3d[c] != 1.0f) return false;
    return true;
}

namespace {

// An order of -1 means no block gave a readable one; an empty normalization means the channel
// format named none, and admhoa then asks the pack.
struct Component {
    int order = -1, degree = 0;
    std::string normalization;
    double nfcrefdist = 0;
};

// libxml2 hands back a copy that the caller must free. A missing attribute and an empty one both
// come out as an empty string.
std::string attribute(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

std::string text(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    // Trimmed: the IDs and numbers of a pretty-printed file come with white space.
    const auto a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// libxml2 keeps a namespace prefix apart from the name, so prefixed elements match too.
bool named(xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Four characters at most keep the value well inside an int. "-3" is taken and "1.0" is not, since
// parsing stops at the point; on failure *v keeps what the caller put there.
bool whole(const std::string& s, int* v) {
    if (s.empty() || s.size() > 4) return false;
    char* end = nullptr;
    const long x = std::strtol(s.c_str(), &end, 10);
    if (*end) return false;
    *v = int(x);
    return true;
}

// What the XML says: track format -> stream format -> channel format, the channel formats of
// type HOA, and the packs' types and normalisations.
struct Described {
    // Keyed by the ID of the referring format, with the ID it refers to as the value. A repeated
    // ID overwrites the earlier entry.
    std::map<std::string, std::string> streamoftrack, channelofstream;
    std::map<std::string, Component> hoa;
    std::map<std::string, std::string> packtype, packnormalization;
};

// Siblings are walked by the loop and children by recursion, so the depth limit bounds the stack
// but not the number of siblings. Wrapper elements need no handling of their own, because unknown
// elements are simply descended into.
void collect(xmlNode* node, Described* d, int depth) {
    if (depth > 32) return; // deeper than any ADM document goes
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (named(n, "audioTrackFormat")) {
            for (xmlNode* k = n->children; k; k = k->next)
                if (named(k, "audioStreamFormatIDRef"))
                    d->streamoftrack[attribute(n, "audioTrackFormatID")] = text(k);
        } else if (named(n, "audioStreamFormat")) {
            for (xmlNode* k = n->children; k; k = k->next)
                if (named(k, "audioChannelFormatIDRef"))
                    d->channelofstream[attribute(n, "audioStreamFormatID")] = text(k);
        } else if (named(n, "audioChannelFormat")) {
            // Either attribute is enough to mark the type. Other channel formats are left out
            // together with their children.
            if (attribute(n, "typeDefinition") != "HOA" && attribute(n, "typeLabel") != "0004")
                continue;
            Component c;
            // Stops at the first block with a readable order, so later blocks in time do not alter
            // the channel. A block without one is passed over, though a normalization or distance
            // it gave is kept.
            for (xmlNode* b = n->children; b && c.order < 0; b = b->next) {
                if (!named(b, "audioBlockFormat")) continue;
                int order = -1, degree = 0;
                for (xmlNode* k = b->children; k; k = k->next) {
                    if (named(k, "order")) whole(text(k), &order);
                    if (named(k, "degree")) whole(text(k), &degree);
                    if (named(k, "normalization")) c.normalization = text(k);
                    if (named(k, "nfcRefDist")) {
                        // A distance in metres; anything else (or none) is plane waves.
                        const std::string t = text(k);
                        char* end = nullptr;
                        const double v = std::strtod(t.c_str(), &end);
                        // strtod also accepts "inf" and "nan", hence the finiteness test. Text
                        // after the number is ignored.
                        if (end != t.c_str() && std::isfinite(v) && v > 0 && v <= 1000)
                            c.nfcrefdist = v;
                    }
                }
                c.order = order, c.degree = degree;
            }
            // Stored even when the order is still -1: admhoa then finds the entry and refuses it
            // by range, rather than falling back to the ID.
            d->hoa[attribute(n, "audioChannelFormatID")] = c;
        } else if (named(n, "audioPackFormat")) {
            const std::string id = attribute(n, "audioPackFormatID");
            d->packtype[id] = attribute(n, "typeDefinition");
            for (xmlNode* k = n->children; k; k = k->next)
                if (named(k, "normalization")) d->packnormalization[id] = text(k);
        }
        collect(n->children, d, depth + 1);
    }
}

// A common definition of BS.2094 by ID: AC_0004xxxx, xxxx (hexadecimal) 0001 + ACN for SN3D
// and 0101 + ACN for N3D.
bool common(const std::string& id, Component* c) {
    // On false, *c is untouched. As an example, AC_00040103 gives x = 0x103, so N3D and ACN 2,
    // which is order 1 and degree 2 - 1 - 1 = 0. Each range spans 64 numbers, ACN 0 to 63.
    if (id.size() != 11 || id.compare(0, 7, "AC_0004") != 0) return false;
    char* end = nullptr;
    const long x = std::strtol(id.c_str() + 7, &end, 16);
    if (*end) return false;
    int acn;
    if (x >= 0x0001 && x <= 0x0040) {
        acn = int(x - 0x0001), c->normalization = "SN3D";
    } else if (x >= 0x0101 && x <= 0x0140) {
        acn = int(x - 0x0101), c->normalization = "N3D";
    } else {
        return false;
    }
    c->order = orderofacn(acn);
    c->degree = acn - c->order * c->order - c->order;
    return true;
}

} // namespace

// *hoa is written only on success and *why only on failure. The first problem found ends the work,
// so the reason names just that one.
bool admhoa(const std::string& chna, const std::string& axml, int channels, AdmHoa* hoa,
            std::string* why) {
    // chna: the track count, the UID count, then per UID its track (from 1), the UID (12), the
    // track format (14) and the pack format (11) it is, and a byte of padding.
    if (chna.size() < 4) {
        *why = "no chna chunk";
        return false;
    }
    if (channels < 1 || channels > maxacns) {
        *why = "more channels than seventh order has";
        return false;
    }
    // Read as unsigned bytes, low byte first, so that values above 127 do not turn negative. The
    // track count in the first two bytes is not used; the file's own channel count decides.
    const auto* p = reinterpret_cast<const unsigned char*>(chna.data());
    const int uids = p[2] | p[3] << 8;
    // An entry is 2 + 12 + 14 + 11 + 1 = 40 bytes, so four UIDs need 164. Bytes beyond the entries
    // are tolerated.
    if (chna.size() < 4 + std::size_t(uids) * 40) {
        *why = "chna shorter than its entries";
        return false;
    }
    const auto count = static_cast<std::size_t>(channels);
    std::vector<std::string> trackof(count), packof(count);
    for (int u = 0; u < uids; ++u) {
        const unsigned char* e = p + 4 + 40 * u;
        const int track = e[0] | e[1] << 8;
        // Entries for track 0 or for tracks the file does not have are skipped. When two entries
        // name the same track, the later one holds.
        if (track < 1 || track > channels) continue;
        trackof[std::size_t(track - 1)] = std::string(reinterpret_cast<const char*>(e + 14), 14);
        packof[std::size_t(track - 1)] = std::string(reinterpret_cast<const char*>(e + 28), 11);
    }
    Described d;
    if (!axml.empty()) {
        // Checked before parsing, which also keeps the size within the int that the parser takes.
        if (axml.size() > std::size_t(largestaxml)) {
            *why = "axml larger than 4 MiB";
            return false;
        }
        // No network, no external entities, no entity substitution; libxml2's own limits on depth
        // and sizes hold (no XML_PARSE_HUGE).
        xmlDoc* doc = xmlReadMemory(axml.data(), int(axml.size()), "axml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc) {
            *why = "axml is not well-formed XML";
            return false;
        }
        // ADM needs no DTD: its entities could make every text a long walk.
        if (doc->intSubset || doc->extSubset) {
            xmlFreeDoc(doc);
            *why = "axml declares a DTD, which ADM does not use";
            return false;
        }
        collect(xmlDocGetRootElement(doc), &d, 0);
        // The maps hold copies of the strings, so nothing points into the document any more.
        xmlFreeDoc(doc);
    }
    AdmHoa out;
    std::vector<bool> seen(maxacns, false);
    for (int c = 0; c < channels; ++c) {
        const std::string& track = trackof[std::size_t(c)];
        // A track ID that is not 14 long means no entry named this channel. A pack ID starting
        // with AP_0004 is enough by itself; a pack of another ID must be declared HOA in the XML.
        if (track.size() != 14 || packof[std::size_t(c)].compare(0, 7, "AP_0004") != 0) {
            const auto type = d.packtype.find(packof[std::size_t(c)]);
            if (type == d.packtype.end() || type->second != "HOA") {
                *why = "channel " + std::to_string(c + 1) + " is not part of an HOA pack";
                return false;
            }
        }
        // Track -> stream -> channel format as the XML says, or by the common definitions' IDs.
        std::string channel;
        const auto stream = d.streamoftrack.find(track);
        // Once the XML describes the track, its chain is binding: a missing link leaves the
        // channel ID empty instead of trying the ID rule.
        if (stream != d.streamoftrack.end()) {
            const auto ch = d.channelofstream.find(stream->second);
            if (ch != d.channelofstream.end()) channel = ch->second;
        } else if (track.compare(0, 3, "AT_") == 0) {
            // AT_00040001_01 becomes AC_00040001: the eight digits are shared and the suffix is
            // dropped.
            channel = "AC_" + track.substr(3, 8);
        }
        Component k;
        const auto described = d.hoa.find(channel);
        if (described != d.hoa.end())
            k = described->second;
        else if (!common(channel, &k)) {
            *why = "channel " + std::to_string(c + 1) + ": no HOA channel format " + channel;
            return false;
        }
        // The channel's own word goes before the pack's, and SN3D is assumed when neither says.
        if (k.normalization.empty()) {
            const auto pack = d.packnormalization.find(packof[std::size_t(c)]);
            k.normalization = pack != d.packnormalization.end() ? pack->second : "SN3D";
        }
        // Also catches the -1 of a format without an order, and keeps the ACN computed next within
        // the bounds of seen.
        if (k.order < 0 || k.order > maxorder || std::abs(k.degree) > k.order) {
            *why = "channel " + std::to_string(c + 1) + ": an order or degree out of range";
            return false;
        }
        const int acn = k.order * k.order + k.order + k.degree;
        if (seen[std::size_t(acn)]) {
            *why = "ACN " + std::to_string(acn) + " given twice";
            return false;
        }
        seen[std::size_t(acn)] = true;
        double gain = 1;
        if (k.normalization == "N3D") {
            // N3D is larger than SN3D by the square root of 2 * order + 1, so order 1 is scaled by
            // about 0.577 and order 3 by about 0.378.
            gain = 1 / std::sqrt(2.0 * k.order + 1);
        } else if (k.normalization == "FuMa") {
            // Zero stands for "not in the table", which is how components without a FuMa factor
            // are noticed.
            gain = 0;
            for (const FumaComponent& f : fumacomponents)
                if (f.acn == acn) gain = f.tosn3d;
            if (gain == 0) {
                *why = "FuMa beyond third order";
                return false;
            }
        } else if (k.normalization != "SN3D") {
            *why = "normalization " + k.normalization + " is none of SN3D, N3D, FuMa";
            return false;
        }
        if (!out.normalization.empty() && out.normalization != k.normalization) {
            *why = "mixed normalizations";
            return false;
        }
        out.normalization = k.normalization;
        // One compensated channel is enough to mark the whole pack, and the largest distance is
        // kept.
        out.nfcrefdist = std::max(out.nfcrefdist, k.nfcrefdist);
        out.order = std::max(out.order, k.order);
        out.acn.push_back(acn);
        out.tosn3d.push_back(float(gain));
    }
    // With duplicates refused above, a matching count proves that acn is a permutation of 0 to
    // channels - 1, which admtoambix relies on. ACNs 0, 1, 2 and 4 would give order 2, and 9 is
    // not 4.
    if ((out.order + 1) * (out.order + 1) != channels) {
        *why = "the channels are not one whole HOA order";
        return false;
    }
    *hoa = out;
    return true;
}

// A container's answer is final: if its order does not fit the channel count, the chunks are not
// tried.
bool admhoaof(int sndfd, int channels, AdmHoa* hoa, std::string* why) {
    // A container that says its field delivers it as ambiX already.
    SndContainer container;
    if (sndreadcontainer(sndfd, &container) == 1) {
        const int order = container.ambisonicorder;
        if (order < 1 || (order + 1) * (order + 1) != channels) {
            *why = "its container says no ambisonic field of all its channels";
            return false;
        }
        AdmHoa out;
        out.order = order;
        out.normalization = "SN3D";
        for (int c = 0; c < channels; ++c) out.acn.push_back(c), out.tosn3d.push_back(1.0f);
        *hoa = out;
        return true;
    }
    // Room for the header and 1638 entries. A chunk with more is cut here, and admhoa then refuses
    // it as shorter than its count.
    std::string chna(65536, '\0');
    const int n = sndreadchunk(sndfd, "chna", chna.data(), int(chna.size()));
    if (n < 4) {
        *why = "no chna chunk";
        return false;
    }
    chna.resize(std::size_t(std::min<int>(n, int(chna.size()))));
    std::string axml;
    // Asks for the size alone, so the limit is applied before any memory is taken. Zero or less
    // leaves axml empty, and the IDs in chna must then suffice.
    const int size = sndreadchunk(sndfd, "axml", nullptr, 0);
    if (size > largestaxml) {
        *why = "axml larger than 4 MiB";
        return false;
    }
    if (size > 0) {
        axml.resize(std::size_t(size));
        if (sndreadchunk(sndfd, "axml", axml.data(), size) != size) {
            *why = "axml cannot be read";
            return false;
        }
    }
    return admhoa(chna, axml, channels, hoa, why);
}

namespace {
std::string hex4(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", unsigned(v) & 0xFFFFu);
    return b;
}
} // namespace

// One UID per track, so both counts are n; order 1 gives 4 + 4 * 40 = 164 bytes. IDs start at
// 0x1001, outside the ranges common accepts, so this chna can be read back only together with its
// axml.
std::string admchnaof(int order) {
    const int n = (order + 1) * (order + 1);
    std::string b;
    auto u16 = [&b](int v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); };
    u16(n), u16(n);
    for (int c = 0; c < n; ++c) {
        u16(c + 1);
        b += "ATU_0000" + hex4(c + 1) + "AT_0004" + hex4(0x1001 + c) + "_01" + "AP_00041001";
        b += '\0';
    }
    return b;
}

// The IDs must match those of admchnaof digit for digit, as admhoa joins the two by string
// comparison. Nothing needs escaping, because only numbers are inserted into the fixed text.
std::string admaxmlof(int order) {
    const int n = (order + 1) * (order + 1);
    std::string pack, formats, uids, refs;
    for (int c = 0; c < n; ++c) {
        const std::string id = hex4(0x1001 + c);
        // For c = 5 the order is 2 and the degree 5 - 4 - 2 = -1.
        const int l = orderofacn(c), m = c - l * l - l;
        pack += "<audioChannelFormatIDRef>AC_0004" + id + "</audioChannelFormatIDRef>";
        formats += "<audioChannelFormat audioChannelFormatID=\"AC_0004" + id +
                   "\" audioChannelFormatName=\"SN3D_ACN_" + std::to_string(c) +
                   "\" typeLabel=\"0004\" typeDefinition=\"HOA\"><audioBlockFormat "
                   "audioBlockFormatID=\"AB_0004" +
                   id + "_00000001\"><order>" + std::to_string(l) + "</order><degree>" +
                   std::to_string(m) +
                   "</degree><normalization>SN3D</normalization></audioBlockFormat>"
                   "</audioChannelFormat>\n<audioStreamFormat audioStreamFormatID=\"AS_0004" +
                   id + "\" audioStreamFormatName=\"PCM_SN3D_ACN_" + std::to_string(c) +
                   "\" formatLabel=\"0001\" formatDefinition=\"PCM\"><audioChannelFormatIDRef>"
                   "AC_0004" +
                   id + "</audioChannelFormatIDRef><audioTrackFormatIDRef>AT_0004" + id +
                   "_01</audioTrackFormatIDRef></audioStreamFormat>\n<audioTrackFormat "
                   "audioTrackFormatID=\"AT_0004" +
                   id + "_01\" audioTrackFormatName=\"PCM_SN3D_ACN_" + std::to_string(c) +
                   "\" formatLabel=\"0001\" formatDefinition=\"PCM\">"
                   "<audioStreamFormatIDRef>AS_0004" +
                   id + "</audioStreamFormatIDRef></audioTrackFormat>\n";
        uids += "<audioTrackUID UID=\"ATU_0000" + hex4(c + 1) +
                "\"><audioTrackFormatIDRef>AT_0004" + id +
                "_01</audioTrackFormatIDRef><audioPackFormatIDRef>AP_00041001"
                "</audioPackFormatIDRef></audioTrackUID>\n";
        refs += "<audioTrackUIDRef>ATU_0000" + hex4(c + 1) + "</audioTrackUIDRef>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ebuCoreMain "
           "xmlns=\"urn:ebu:metadata-schema:ebuCore_2014\"><coreMetadata><format>"
           "<audioFormatExtended version=\"ITU-R_BS.2076-2\">\n"
           "<audioProgramme audioProgrammeID=\"APR_1001\" audioProgrammeName=\"ambiX\">"
           "<audioContentIDRef>ACO_1001</audioContentIDRef></audioProgramme>\n"
           "<audioContent audioContentID=\"ACO_1001\" audioContentName=\"ambiX\">"
           "<audioObjectIDRef>AO_1001</audioObjectIDRef></audioContent>\n"
           "<audioObject audioObjectID=\"AO_1001\" audioObjectName=\"ambiX\">"
           "<audioPackFormatIDRef>AP_00041001</audioPackFormatIDRef>" +
           refs +
           "</audioObject>\n<audioPackFormat audioPackFormatID=\"AP_00041001\" "
           "audioPackFormatName=\"HOA_SN3D_ACN_order" +
           std::to_string(order) + "\" typeLabel=\"0004\" typeDefinition=\"HOA\">" + pack +
           "</audioPackFormat>\n" + formats + uids +
           "</audioFormatExtended></format></coreMetadata></ebuCoreMain>\n";
}

// Samples are interleaved, and frames must hold count times the number of mapped channels. The map
// must be a permutation, as admhoa guarantees; a gap would copy an unset value. The near-field
// distance is not applied here.
void admtoambix(const AdmHoa& hoa, float* frames, int count) {
    const std::size_t n = hoa.acn.size();
    // Each frame is gathered here first, since reordering directly in place would overwrite
    // channels not yet read.
    float frame[maxacns];
    for (int i = 0; i < count; ++i) {
        float* f = frames + std::size_t(i) * n;
        for (std::size_t c = 0; c < n; ++c) frame[hoa.acn[c]] = f[c] * hoa.tosn3d[c];
        std::copy(frame, frame + n, f);
    }
}

} // namespace field
