// Seed presets for the AmbDec reader's fuzzer: one of each feature the reader knows.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Pairs each preset's file name with its text; make_corpus writes one file per pair. Three presets
// share one speaker block and one set of matrix rows, and differ in the version, bands, scaling
// and options around them, so a change to a shared string reaches all three. The third-order
// preset brings its own speaker and row.
inline std::vector<std::pair<std::string, std::string>> ambdecseeds() {
    // Speaker 3 is nearer than the others, which gives the two-band preset's delay and level
    // compensation unequal distances; speaker 4 names no port.
    const std::string speakers4 = "/speakers/{\n"
                                  "add_spkr 1 2.0 45 0 system:playback_1\n"
                                  "add_spkr 2 2.0 135 0 system:playback_2\n"
                                  "add_spkr 3 1.5 -135 0 system:playback_3\n"
                                  "add_spkr 4 2.0 -45 10\n"
                                  "/}\n";
    // One row per speaker, one coefficient per channel: mask b is binary 1011, three channels,
    // hence three numbers a row.
    const std::string rows3 = "add_row 0.35 0.35 0.35\nadd_row 0.35 0.35 -0.35\n"
                              "add_row 0.35 -0.35 -0.35\nadd_row 0.35 -0.35 0.35\n";
    return {
        {"one-band.ambdec", "/description one band\n/version 3\n/dec/chan_mask b\n"
                            "/dec/freq_bands 1\n/dec/speakers 4\n/dec/coeff_scale fuma\n" +
                                speakers4 + "/matrix/{\norder_gain 1 1\n" + rows3 + "/}\n/end\n"},
        {"two-bands.ambdec",
         "/version 3\n/dec/chan_mask b\n/dec/freq_bands 2\n/dec/speakers 4\n"
         "/dec/coeff_scale n3d\n/opt/input_scale sn3d\n/opt/nfeff_comp input\n"
         "/opt/delay_comp on\n/opt/level_comp on\n/opt/xover_freq 400\n/opt/xover_ratio 1.0\n" +
             speakers4 + "/lfmatrix/{\norder_gain 1 1 1 1\n" + rows3 +
             "/}\n/hfmatrix/{\norder_gain 1.7 1.2 1 1\n" + rows3 + "/}\n/end\n"},
        {"older.ambdec", "/version 2\n/dec/hor_order 1\n/dec/ver_order 0\n/dec/freq_bands 1\n"
                         "/dec/speakers 4\n/dec/coeff_scale fmset\n" +
                             speakers4 + "/matrix/{\norder_gain 1 1\n" + rows3 + "/}\n/end\n"},
        {"third-order.ambdec",
         "/version 3\n/dec/chan_mask ffff\n/dec/freq_bands 1\n/dec/speakers 1\n"
         "/dec/coeff_scale sn3d\n/speakers/{\nadd_spkr 1 2 0 0\n/}\n/matrix/{\n"
         "order_gain 1 1 1 1\nadd_row 1 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0\n/}\n/end\n"},
    };
}
