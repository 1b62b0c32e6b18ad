// The playback engine as a whole, for its tests and benchmarks: the state the threads share, the
// window thread's set-up, the audio callback, the reading thread and the mailbox. The player is
// the only other code that includes these.
#pragma once

#include "player/callback.h"
#include "player/heard.h"
#include "player/mailbox.h"
#include "player/playstate.h"
#include "player/reader.h"
#include "player/setup.h"
