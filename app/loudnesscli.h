// kelvaton --loudness: the whole file's loudness as playback with the options given would deliver
// it, printed, with no window; kelvaton --convention: what its levels say of its convention.
#pragma once

#include "app/options.h"

// Prints the figures to standard output (progress on standard error when it is a terminal);
// the exit status: 0 measured, 1 the file or a setting could not be used, 2 no file named.
int printloudness(const Options& options);

// Prints what the levels say against the convention the file is played in (FuMa for .amb, ambiX
// for a file its ADM describes or one taken so with --ambix); the exit status: 0 read, 1 the file
// could not be read or is not B-format, 2 no file named.
int printconvention(const Options& options);
