// kelvaton --render binaural|speakers|ambix --out OUT.wav: the file as playback with the options
// given would deliver it (or turned, as ambiX), written with no window and no sound device.
#pragma once

#include "app/options.h"

// Progress on standard error when it is a terminal (percent and time left); the exit status: 0
// written, 1 the file, a setting or the output could not be used, 2 no file or no output named.
int renderfromcommand(const Options& options);
