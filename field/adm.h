// Ambisonics described by a file's ADM metadata (ITU-R BS.2076 in an axml chunk, with the chna
// chunk naming each track): an HOA pack's channels, their order, degree and normalisation, or
// the common definitions of BS.2094 referenced by ID in chna alone. The result maps each of the
// file's channels to its ACN and its factor into SN3D, so that the file plays as ambiX. Anything
// else (objects, direct speakers, an incomplete pack) is left alone.
#pragma once

#include <string>
#include <vector>

namespace field {

struct AdmHoa {
    int order = 0;
    std::string normalization; // "SN3D", "N3D" or "FuMa"
    std::vector<int> acn;      // per file channel
    std::vector<float> tosn3d; // per file channel
    // The distance (m) the pack was encoded for with near-field compensation (nfcRefDist); 0:
    // plane waves.
    double nfcrefdist = 0;
    bool identity() const; // ACN order and SN3D already: nothing to change
};

// The XML read at most: a larger axml is not taken (and not parsed).
constexpr int largestaxml = 4 << 20;

// From the bytes of a chna chunk and the text of an axml chunk (either may be empty) for a file
// of this many channels; false with the reason in *why when they describe no complete HOA pack.
bool admhoa(const std::string& chna, const std::string& axml, int channels, AdmHoa* hoa,
            std::string* why);

// The same, read from an open file (snd's descriptor): false when it has no such metadata.
bool admhoaof(int sndfd, int channels, AdmHoa* hoa, std::string* why);

// The chna and axml of an ambiX file of this order (ACN, SN3D; an HOA pack AP_00041001 of its
// own IDs, each channel its track, stream and channel format): what a render writes in BW64,
// which admhoa reads back.
std::string admchnaof(int order);
std::string admaxmlof(int order);

// Frames of a file so described into ambiX (ACN, SN3D), in place; count frames of its channels.
void admtoambix(const AdmHoa& hoa, float* frames, int count);

} // namespace field
