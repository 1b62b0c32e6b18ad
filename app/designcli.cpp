/*
 * Writes a decoder for a loudspeaker layout as preset text and prints its quality. The preset
 * comes from the setup of a sound file if one is given, else from a design of the layout alone;
 * the conversion, the writing and the report are then shared. Each failure ends the run with its
 * own exit status.
 */
#include "app/designcli.h"

#include "app/commandsetup.h"
#include "app/opener.h"
#include "field/design.h"

#include <cstdio>
#include <fstream>
#include <string>

int writeambdecfromcommand(const Options& options) {
    if (options.layout.isEmpty()) {
        std::fputs("kelvaton: --write-ambdec needs --layout FILE|NAME\n", stderr);
        return 2;
    }
    const std::string where = bytesfromname(options.layout).toStdString();
    field::AmbdecPreset preset;
    if (!options.rest.isEmpty()) {
        // For the file's order, through the setup the other commands use.
        std::string name;
        field::ChainSetup setup;
        if (const int status = commandsetup(options, "--write-ambdec", &name, &setup))
            return status;
        // Only a delivery through a preset leaves a decoder in the setup to write.
        if (setup.delivery != field::Delivery::preset) {
            std::fprintf(stderr, "kelvaton: %s: not B-format: nothing to design for\n",
                         name.c_str());
            return 1;
        }
        preset = setup.preset;
    } else {
        // Third order at most: what the format holds.
        field::SpeakerLayout layout;
        field::DecoderDesign design;
        std::string why;
        // The design is tried only once the layout has loaded, so why holds the reason of
        // whichever step failed.
        if (!field::loadlayout(where, &layout, &why) ||
            !field::designdecoder(layout, 3, designoptions(options), &design, &why)) {
            std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), why.c_str());
            return 1;
        }
        for (const std::string& w : design.warnings)
            std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), w.c_str());
        preset = design.preset;
    }
    std::string text, why;
    // Converted before the output is opened: opening truncates, so a preset that cannot be written
    // as text leaves an existing file untouched.
    if (!field::ambdectext(preset, &text, &why)) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), why.c_str());
        return 1;
    }
    const std::string out = bytesfromname(options.writeambdec).toStdString();
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    // The stream buffers, so a full disk may show only at the flush. The file is closed before it
    // is removed, since Windows does not delete a file that is still open this way.
    if (!(file << text) || !file.flush()) {
        std::fprintf(stderr, "kelvaton: cannot write %s\n", out.c_str());
        file.close();
        std::remove(out.c_str());
        return 1;
    }
    const field::DecoderQuality q = field::decoderquality(preset);
    std::printf("%s: %s\n  above the horizon: %s\n  over the whole sphere: %s\n", out.c_str(),
                preset.description.c_str(), field::qualitytext(q.upper, "").c_str(),
                field::qualitytext(q.whole, "").c_str());
    return 0;
}
