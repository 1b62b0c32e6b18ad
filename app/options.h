// The command line: options first, `--` ends them, the rest is the file name.
#pragma once

#include <QString>
#include <QStringList>

extern const char* const kelvatonusage;

struct Options {
    bool headphones = false;
    bool loop = false;
    bool ambix = false;
    bool help = false;
    bool version = false;
    QString hrtf;        // empty: the default set
    QString headphoneeq; // --headphone-eq: a FIR soundfile after the rendering; empty: none
    double start = -1;   // --start: where the file opens, in seconds; negative: its beginning
    bool rotate = false;
    double yaw = 0, pitch = 0, roll = 0; // --rotate, degrees
    int oscport = 0;                     // --osc: 0 for none
    QString oscaddress = "127.0.0.1";    // --osc-address
    QString ambdec;                      // --ambdec: a decoder preset; empty: none
    QString device;                      // --device: the output device; empty: none named
    bool listdevices = false;            // --list-devices
    bool loudness = false;               // --loudness: measure the file and exit
    bool convention = false;             // --convention: read the file's levels and exit
    bool normalize = false;              // --normalize: Play at target LUFS
    double target = -23;
    QString render;            // --render: binaural, speakers or ambix; empty: play
    QString out;               // --out: the rendered file
    double length = -1;        // --length: seconds rendered; negative: to the end
    bool bw64 = false;         // --bw64: the rendered file as BW64
    QString layout;            // --layout: a decoder designed from this layout (a file or a name)
    QString design = "allrad"; // --design: allrad, epad or sad
    QString writeambdec;       // --write-ambdec: the designed decoder written as a preset
    QString unknown;           // the first word that looked like an option and was none
    QString problem;  // the first thing wrong with the options, said for the user; empty: none
    QStringList rest; // the words of the file name
};

Options parseoptions(const QStringList& words);
