// kelvaton --loudness: the whole file's loudness as playback with the options given would deliver
// it, printed, with no window.
#pragma once

#include "app/options.h"

// Prints the figures to standard output (progress on standard error when it is a terminal);
// the exit status: 0 measured, 1 the file or a setting could not be used, 2 no file named.
int printloudness(const Options& options);
