// kelvaton --layout L --write-ambdec OUT: the decoder designed from a layout written as an AmbDec
// preset, with its quality and the layout's warnings said; no window.
#pragma once

#include "app/options.h"

// The exit status: 0 written, 1 the layout, the file or the writing failed, 2 the options.
int writeambdecfromcommand(const Options& options);
