// The window thread's part of each playback, done while no callback or reading runs.
#pragma once

#include "player/playstate.h"

namespace player {

// What Play does to the shared state before the stream opens: the ring empty, the counters
// cleared, the file at the place kept (playpos), where the reading goes on.
void playprepare(PlayerState* state);
// What Play does as the playback begins: the event where the callback finds it, the silent
// buffers that end it, and playing set; and what every end of a playback does first.
void playbegin(PlayerState* state, RefillEvent* event, std::int32_t extrabuffers);
void playend();
// Another file, its storage laid out as the ring's slots: it starts at its beginning.
void playsetfile(PlayerState* state, int sndfd, const SndProps& props, float* samples);
// The rotator that turns this file's field (none: it is not turned), with the room it turns a
// block in; only while no playback runs.
void playsetrotator(PlayerState* state, field::Rotator* rotator);
// Drops what was read ahead and positions the file at this frame, where the next Play starts;
// only while no playback runs. False when the file cannot be positioned.
bool playdrop(PlayerState* state, std::int64_t frame);

} // namespace player
