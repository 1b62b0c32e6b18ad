// The file and the chain of what playback would deliver, as the command line's options set them
// up: for the commands that work without a window (--loudness, --render).
#pragma once

#include "app/options.h"
#include "field/chain.h"
#include "field/design.h"

#include <string>

// The design method an option names.
field::DesignOptions designoptions(const Options& options);

// 0 with the file's name and the setup; otherwise the exit status (2 no file named, 1 the file or
// a setting cannot be used), the reason already on standard error. command names the option.
int commandsetup(const Options& options, const char* command, std::string* name,
                 field::ChainSetup* setup);
