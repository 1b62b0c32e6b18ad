// Decoders for loudspeaker rigs from AmbDec presets (format versions 1 to 3): the reader, and the
// decoder it describes (one band, or two split by a phase-matched crossover), with delay and level
// compensation from the speakers' distances when the preset asks for them.
#pragma once

#include "field/ambisonics.h"
#include "field/nfc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace field {

struct AmbdecSpeaker {
    std::string id;
    double distance = 0;  // metres
    double azimuth = 0;   // degrees, counter-clockwise from the front
    double elevation = 0; // degrees, up
    std::string port;     // the JACK port the preset names: shown, never used for routing
};

// An output named as a subwoofer: LFE..., SUB..., SW... (any case).
bool issubwoofer(const std::string& id);

// Where bit (0 to 17) of an extensible channel mask sits, in degrees: FL FR FC LFE BL BR FLC FRC
// BC SL SR TC TFL TFC TFR TBL TBC TBR.
double maskazimuth(int bit);
double maskelevation(int bit);

enum class CoeffScale { fuma, sn3d, n3d };

struct AmbdecPreset {
    std::string description;
    // The ACN channel of each matrix column: the set bits of the version-3 mask in ACN order, or
    // for versions 1 and 2 the FuMa channels of the horizontal and vertical orders, in FuMa order.
    std::vector<int> acns;
    int bands = 1; // 1, or 2 split at xoverfreq
    CoeffScale scale = CoeffScale::fuma;
    std::string inputscale = "fuma"; // what the preset expects its input in; files say their own
    std::string nfeff = "none";      // near-field compensation asked for: none, input, output
    bool delaycomp = false, levelcomp = false;
    double xoverfreq = 400, xoverratio = 0; // Hz, dB
    std::vector<AmbdecSpeaker> speakers;
    // Per band (low first): the order gains (orders 0 to 3), and a row per speaker with a
    // coefficient per column.
    std::vector<double> ordergain[2];
    std::vector<std::vector<double>> rows[2];
    // What the room asks beyond the preset's matrix, off unless chosen: near-field compensation
    // as nfeff says (input: every order at nfcdistance, or the farthest speaker's when 0;
    // output: each speaker at its own distance), and the speakers' bass below subcrossover (Hz;
    // 0: none) sent to the subwoofers.
    bool nfc = false;
    double nfcdistance = 0;
    double subcrossover = 0;

    int order() const; // the highest order a column has
    int columns() const { return int(acns.size()); }
};

// Whether a channel file goes to the preset's speakers (configurechannels): it has subwoofers and
// their crossover, and other speakers.
bool routeschannels(const AmbdecPreset& preset);

// Near-field compensation at the input at the mean distance of the speakers (subwoofers left
// out): what a design from a layout is compensated at.
void compensateatmeanradius(AmbdecPreset* preset);

// Reads a preset from text; false with the reason, naming the line, in *why.
bool parseambdec(const std::string& text, AmbdecPreset* preset, std::string* why);
// Reads a preset file (a regular file of at most 1 MiB); false with the reason in *why.
bool loadambdec(const std::string& path, AmbdecPreset* preset, std::string* why);

// The decoder of a preset for a file of this many channels in this layout; set up on the window
// thread, process allocates nothing.
class AmbdecDecoder {
  public:
    // False with the reason when the file is not B-format the decoder can take. reference: the
    // distance (m) the recording was encoded for, which near-field compensation takes into
    // account (0: plane waves).
    bool configure(const AmbdecPreset& preset, int channels, Layout layout, int rate,
                   std::string* why, double reference = 0);
    // A channel file (its extensible mask) to the preset's speakers: each channel to the speaker
    // nearest its position, the LFE to the subwoofers at +10 dB; only with subwoofers and their
    // crossover (false with the reason otherwise).
    bool configurechannels(const AmbdecPreset& preset, int channels, std::uint32_t chanmask,
                           int rate, std::string* why);
    // The near-field compensation in force: 0 none, 1 at the input (at nfcdistance), 2 per
    // speaker; and the subwoofers fed below the crossover.
    int nfcmode() const { return nfcat; }
    double nfcdistance() const { return nfcinput; }
    int subwoofers() const { return int(subs.size()); }
    int feeds() const { return nspeakers; }
    // count frames of the file's interleaved channels into count frames of the speakers' feeds,
    // feed k on channel k in the preset's speaker order.
    void process(const float* in, int count, float* out);
    // Forgets the filters' and delays' past: the next block starts a new stream.
    void reset();

  private:
    int nspeakers = 0, channels = 0, bands = 1;
    std::vector<int> column;    // per file channel: its matrix column, or -1
    std::vector<float> toscale; // per file channel: the factor into the preset's scale
    int ncolumns = 0;
    std::vector<float> matrix[2]; // speakers x columns, order gains applied, per band
    // The crossover's state per column: two first-order sections for each band.
    float a = 0, b = 0, bandgain[2] = {1, 1};
    std::vector<float> lpstate, hpstate;
    std::vector<float> x, low, high; // one frame's columns
    // Per speaker: level and delay, and a delay line.
    std::vector<float> gain;
    std::vector<int> delay;
    std::vector<float> line;
    int linelength = 0, linepos = 0;
    // Near-field compensation: per column (input), or per speaker and order 1 up (output).
    int nfcat = 0;
    double nfcinput = 0;
    std::vector<int> columnorder;
    int highest = 0;
    std::vector<Cascade> nfc;
    std::vector<double> partial; // per order, one speaker's sum
    // Bass management: each other speaker's high band, the sum's low band for every subwoofer.
    std::vector<int> subs;
    std::vector<bool> issub;
    std::vector<Cascade> highpass;
    Cascade lowpass;
    std::vector<float> feed;
    std::vector<float> lfegain; // per column: a channel file's LFE, to the subwoofers
    void restartfilters();
    bool finish(const AmbdecPreset& p, int rate, double reference, std::string* why);
};

} // namespace field
