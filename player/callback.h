// The audio thread's routines, which PortAudio calls with the PlayerState as user data.
#pragma once

#include <portaudio.h>

namespace player {

int playcallback(const void* input, void* output, unsigned long frames,
                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* userdata);
void playfinished(void* userdata);

} // namespace player
