// The command line's modes without a window: each reads the session's plan of the file and runs
// its whole-file work as the session's job, with the same progress on a terminal.
#pragma once

#include "session/choices.h"

// Each gives the exit status: 0 done, 1 the file, a setting or the writing failed, 2 the options.
int printloudness(const session::Command& command);
int printconvention(const session::Command& command);
int renderfromcommand(const session::Command& command);
int writeambdecfromcommand(const session::Command& command);
int listdevices();
