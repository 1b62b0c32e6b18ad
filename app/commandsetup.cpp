/*
 * Reads the named file's header, channel mask and ADM metadata, closes it, and combines what it
 * found with the options into the chain's setup. A decoder is either designed from a layout or
 * loaded from a preset file, and the layout wins when both are given. The setup is written only
 * after every file and design step has succeeded, whereas the name is filled in before the file is
 * opened.
 */
#include "app/commandsetup.h"

#include "app/opener.h"
#include "field/rotation.h"
#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <cstdio>

// Any word not listed means AllRAD, so allrad-spread takes that method too and differs only by the
// flag set below.
field::DesignOptions designoptions(const Options& options) {
    field::DesignOptions o;
    o.method = options.design == "epad"  ? field::DesignMethod::epad
               : options.design == "sad" ? field::DesignMethod::sad
                                         : field::DesignMethod::allrad;
    o.spreadimaginary = options.design == "allrad-spread";
    return o;
}

int commandsetup(const Options& options, const char* command, std::string* name,
                 field::ChainSetup* setup) {
    if (options.rest.isEmpty()) {
        std::fprintf(stderr, "kelvaton: %s needs a file\n", command);
        return 2;
    }
    *name = bytesfromname(options.rest.join(' ')).toStdString();
    sfstartup("kelvaton");
    const int fd = sndopenfile(name->c_str(), 1, 0);
    SndProps props{};
    // A failed open skips the header read. The error text is printed before the close, so nothing
    // the close does can alter it.
    if (fd < 0 || sndreadheader(fd, &props) == 0) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", name->c_str(), sferrstr());
        if (fd >= 0) sndclosefile(fd);
        return 1;
    }
    const int mask = sndgetchanmask(fd);
    // As the player: HOA its ADM metadata describes is ambiX.
    field::AdmHoa adm;
    std::string admwhy;
    // The metadata is searched only when the header does not already say B-format. Finding none is
    // no error: admwhy is not printed, and the file is taken by its header and the options.
    const bool described =
        props.channelformat != sndchanbformat && field::admhoaof(fd, props.channels, &adm, &admwhy);
    const bool ambix = options.ambix || described;
    sndclosefile(fd);
    field::AmbdecPreset preset;
    const bool decoder = !options.ambdec.isEmpty() || !options.layout.isEmpty();
    if (!options.layout.isEmpty()) {
        // Designed for the file's order (a file that is not B-format is not decoded).
        const int order = field::layoutorder(
            field::layoutof(props.channelformat, props.channels, ambix), props.channels);
        field::SpeakerLayout layout;
        field::DecoderDesign design;
        std::string why;
        const std::string where = bytesfromname(options.layout).toStdString();
        // A file with no order to decode still gets a first-order design, so a bad layout is
        // reported for it too.
        if (!field::loadlayout(where, &layout, &why) ||
            !field::designdecoder(layout, order > 0 ? order : 1, designoptions(options), &design,
                                  &why)) {
            std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), why.c_str());
            return 1;
        }
        for (const std::string& w : design.warnings)
            std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), w.c_str());
        preset = design.preset;
    } else if (!options.ambdec.isEmpty()) {
        std::string why;
        if (!field::loadambdec(bytesfromname(options.ambdec).toStdString(), &preset, &why)) {
            std::fprintf(stderr, "kelvaton: %s: %s\n", options.ambdec.toLocal8Bit().constData(),
                         why.c_str());
            return 1;
        }
    }
    *setup = field::setupfor(props.channels, props.samplerate, props.channelformat,
                             std::uint32_t(mask > 0 ? mask : 0), ambix, options.headphones,
                             decoder ? &preset : nullptr);
    if (decoder) setup->preset = preset; // for rendering speakers as asked
    if (described) setup->adm = adm;
    // Without the option the setup keeps the turn and rotation that setupfor gave it.
    if (options.rotate) {
        setup->turn = true;
        setup->rotation = field::scenematrix(options.yaw, options.pitch, options.roll);
    }
    if (!options.hrtf.isEmpty()) setup->sofa = bytesfromname(options.hrtf).toStdString();
    setup->headphoneeq = bytesfromname(options.headphoneeq).toStdString();
    return 0;
}
