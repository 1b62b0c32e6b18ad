/*
 * Turns a file's header facts and the user's choices into one Plan: the chain setup, the
 * normalization asked for and a key for measured loudness. On the command-line path, commandplan
 * reads the header with subjectof, reinterprets it with takeaformat if A-format was named, loads
 * or designs a decoder with decoderof, and hands the result to plan. Rendering then goes from
 * renderrequest to renderplanned, which measures the file first when normalizing without known
 * figures. Failures return false, with the reason left in the caller's string.
 */
#include "session/plan.h"

#include "field/ambdec.h"
#include "field/layout.h"
#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <algorithm>
#include <cmath>

namespace session {

// Starts from what field::setupfor picks for the file, then overrides it step by step, so the
// order matters: the delivery is settled before the key at the end is built from it.
Plan plan(const Subject& f, const Asked& a) {
    Plan p;
    p.setup = field::setupfor(f.channels, f.rate, f.channelformat, f.chanmask,
                              f.layout == field::Layout::ambix, a.headphones, a.decoder);
    // An order above 0 is the test for B-format here; turning the scene depends on it, and so does
    // the routing of plain channels further down.
    const bool bformat = field::layoutorder(f.layout, f.channels) > 0;
    // Read as it plays: a convention taken for a .amb makes it ambiX.
    p.setup.layout = f.layout;
    if (f.adm.order > 0) p.setup.adm = f.adm;
    p.setup.aformat = f.aformat;
    // No decoding unless asked, nothing for plain files.
    if (!a.decode && p.setup.delivery != field::Delivery::headphones)
        p.setup.delivery = field::Delivery::plain;
    // Copied by value, so the plan does not depend on the caller's preset outliving this call.
    if (a.decoder) p.setup.preset = *a.decoder; // for rendering speakers as asked
    p.setup.turn = a.turn && bformat;
    p.setup.rotation = a.rotation;
    p.setup.sofa = a.sofa;
    p.setup.headphoneeq = a.headphoneeq;
    p.decode = a.decode && f.layout != field::Layout::plain;
    // A channel file to a rig with subwoofers and their crossover: each channel to its speaker,
    // the LFE to the subwoofers.
    if (!bformat && a.decode && a.decoder && field::routeschannels(*a.decoder)) {
        p.setup.delivery = field::Delivery::preset;
        // Set again because the line that derived decode from the layout left it false for a plain
        // file.
        p.decode = true;
    }
    p.headphones = a.headphones;
    p.normalize = a.normalize;
    if (a.normalize.on) {
        const field::ChainSetup& s = p.setup;
        std::string turn;
        for (double v : s.rotation) turn += std::to_string(v) + ",";
        std::string decoder;
        if (s.delivery == field::Delivery::preset)
            for (int b = 0; b < s.preset.bands; ++b)
                for (const auto& row : s.preset.rows[b])
                    for (double v : row) decoder += std::to_string(v) + ",";
        // The key joins the delivery, turn, HRTF, equalisation, decoder gains and A-format
        // description, so a change in one of these gives another key. The zero characters keep
        // neighbouring free texts apart: "ab" then "c" differs from "a" then "bc". Decoder gains
        // enter only for preset delivery.
        p.measurekey = std::to_string(int(s.delivery)) + "/" + std::to_string(s.turn) + "/" + turn +
                       "/" + s.sofa + '\0' + s.headphoneeq + '\0' + decoder + '\0' + s.aformat.what;
    }
    return p;
}

// The gain in dB is the smaller of what reaches the target and what keeps the true peak at -1
// dBTP. With -30 LUFS, a peak of -4 and a target of -23, want is 7 and room is 3, so the gain is 3
// and limited is true.
Normalization normalizing(const field::LoudnessFigures& figures, double target) {
    Normalization n;
    n.on = true;
    n.integrated = figures.integrated;
    n.truepeak = figures.truepeak;
    // A loudness that is not finite, as silence measures, asks for no gain; a peak that is not
    // finite sets no limit.
    const double want = std::isfinite(n.integrated) ? target - n.integrated : 0;
    const double room = std::isfinite(n.truepeak) ? -1.0 - n.truepeak : want;
    n.limited = room < want;
    n.gain = std::min(want, room);
    return n;
}

float lineargain(const Normalization& n) {
    return n.on ? float(std::pow(10.0, n.gain / 20)) : 1.0f;
}

void applygain(Plan* p, const Normalization& n) { p->setup.gain = lineargain(n); }

// Fills the subject from the header alone; no samples are read here. On failure the subject is
// left as it was.
bool subjectof(const std::string& name, bool ambix, Subject* s, std::string* why) {
    const int fd = sndopenfile(name.c_str(), 1, 0);
    SndProps props{};
    if (fd < 0 || sndreadheader(fd, &props) == 0) {
        *why = sferrstr();
        if (fd >= 0) sndclosefile(fd);
        return false;
    }
    const int mask = sndgetchanmask(fd);
    // As the player: HOA its ADM metadata describes is ambiX.
    field::AdmHoa adm;
    std::string admwhy;
    const bool described =
        props.channelformat != sndchanbformat && field::admhoaof(fd, props.channels, &adm, &admwhy);
    s->samples = std::max<std::int64_t>(sndgetsize64(fd), 0);
    sndclosefile(fd);
    s->channels = props.channels;
    s->rate = int(props.samplerate);
    s->channelformat = props.channelformat;
    // A mask of zero or below becomes 0, so a negative result is not turned into a large unsigned
    // value.
    s->chanmask = std::uint32_t(mask > 0 ? mask : 0);
    s->layout = field::layoutof(props.channelformat, props.channels, ambix || described);
    if (described) s->adm = adm;
    return true;
}

// Needs a subject already filled by subjectof, since the filters are made for its rate. The layout
// becomes ambiX only once the filters exist.
bool takeaformat(const std::string& value, Subject* s, std::string* why) {
    if (s->channels != 4 || s->channelformat == sndchanbformat || s->adm.order > 0) {
        *why = "A-format is a plain four-channel file; this one " +
               (s->channels != 4 ? "has " + std::to_string(s->channels) + " channels"
                                 : std::string("says it is B-format"));
        return false;
    }
    if (!field::aformatfilters(value, s->rate, &s->aformat, why)) return false;
    s->layout = field::Layout::ambix;
    return true;
}

field::DesignOptions designoptions(const std::string& word) {
    field::DesignOptions o;
    o.method = word == "epad"  ? field::DesignMethod::epad
               : word == "sad" ? field::DesignMethod::sad
                               : field::DesignMethod::allrad;
    // The spread variant has no method of its own: it falls through to allrad above and differs by
    // this flag.
    o.spreadimaginary = word == "allrad-spread";
    return o;
}

// A layout wins over an AmbDec preset when both are given. With neither, named is false, the
// preset is untouched and the call still succeeds.
bool decoderof(const Choices& c, int order, field::AmbdecPreset* preset, bool* named,
               std::vector<std::string>* warnings, std::string* why) {
    *named = !c.layout.empty() || !c.ambdec.empty();
    if (!c.layout.empty()) {
        // Designed for the file's order (a file that is not B-format is not decoded).
        field::SpeakerLayout layout;
        field::DecoderDesign design;
        if (!field::loadlayout(c.layout, &layout, why) ||
            !field::designdecoder(layout, order > 0 ? order : 1, designoptions(c.design), &design,
                                  why)) {
            *why = c.layout + ": " + *why;
            return false;
        }
        for (const std::string& w : design.warnings) warnings->push_back(c.layout + ": " + w);
        for (const std::string& n : design.notes) warnings->push_back(c.layout + ": note: " + n);
        *preset = design.preset;
    } else if (!c.ambdec.empty() && !field::loadambdec(c.ambdec, preset, why)) {
        *why = c.ambdec + ": " + *why;
        return false;
    }
    if (*named) applyroom(c, !c.layout.empty(), preset);
    return true;
}

// The compensation at the mean radius is for designed decoders only; a loaded preset just gets the
// flag.
void applyroom(const Choices& c, bool designed, field::AmbdecPreset* preset) {
    preset->nfc = c.nfc;
    if (c.nfc && designed) field::compensateatmeanradius(preset);
    preset->subcrossover = c.subcrossover;
}

bool commandplan(const std::string& name, const Choices& c, Plan* p,
                 std::vector<std::string>* warnings, std::string* why) {
    Subject s;
    if (!subjectof(name, c.ambix, &s, why) ||
        (!c.aformat.empty() && !takeaformat(c.aformat, &s, why))) {
        *why = name + ": " + *why;
        return false;
    }
    field::AmbdecPreset preset;
    bool named = false;
    if (!decoderof(c, field::layoutorder(s.layout, s.channels), &preset, &named, warnings, why))
        return false;
    Asked a;
    // A four-channel B-format file is decoded even when no decoder was named; higher orders need
    // one.
    a.decode = named || (s.channels == 4 && field::layoutorder(s.layout, s.channels) > 0);
    a.headphones = c.headphones;
    // An empty choice keeps the default that Asked starts with.
    if (!c.hrtf.empty()) a.sofa = c.hrtf;
    a.headphoneeq = c.headphoneeq;
    a.decoder = named ? &preset : nullptr;
    a.turn = c.rotate.set;
    a.rotation = field::scenematrix(c.rotate.yaw, c.rotate.pitch, c.rotate.roll);
    a.normalize = c.normalize;
    *p = plan(s, a);
    return true;
}

} // namespace session

namespace session {

field::RenderRequest renderrequest(const std::string& in, const std::string& out,
                                   const std::string& kind, const Choices& c, int rate) {
    field::RenderRequest r;
    r.in = in;
    r.out = out;
    r.kind = kind == "speakers" ? field::RenderKind::speakers
             : kind == "ambix"  ? field::RenderKind::ambix
                                : field::RenderKind::binaural;
    r.bw64 = c.bw64;
    // Seconds become frames: 90.5 at 48000 gives 4344000. A start of 0 or the default -1 leaves
    // the request's own start, while a length of 0 is passed on as given.
    if (c.start > 0) r.start = std::llround(c.start * rate);
    if (c.length >= 0) r.length = std::llround(c.length * rate);
    return r;
}

// Known figures spare the measuring pass. The gain goes into the request's copy of the setup, so
// the plan stays unchanged.
bool renderplanned(field::RenderRequest r, const Plan& p, const field::LoudnessFigures* known,
                   field::RenderResult* result, Normalization* n, std::string* why,
                   const Progress& progress) {
    r.setup = p.setup;
    *n = Normalization{};
    const bool measure = p.normalize.on && !known;
    // Maps one pass onto its share of the whole: the second half at 0.4 done reports 0.5 + 0.5 *
    // 0.4 = 0.7. Without a progress function it answers true, which means carry on.
    auto part = [&progress](double from, double size) {
        return [&progress, from, size](double done) {
            return !progress || progress(from + size * done);
        };
    };
    if (p.normalize.on) {
        field::LoudnessFigures figures;
        if (known) figures = *known;
        // The figures of the whole file as the render delivers it (its kind's delivery),
        // whatever part of it is rendered.
        field::ChainSetup delivered = p.setup;
        if (!field::renderdelivery(r.kind, &delivered, why)) return false;
        if (measure && !field::measurefile(r.in, delivered, &figures, why, part(0, 0.5)))
            return false;
        *n = normalizing(figures, p.normalize.lufs);
        r.setup.gain = lineargain(*n);
    }
    return field::renderfile(r, result, why, measure ? part(0.5, 0.5) : part(0, 1));
}

} // namespace session
