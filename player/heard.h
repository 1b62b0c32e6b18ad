// The blocks delivered and when each is heard, so that the position, the meters and Stop follow
// what is heard rather than what was handed over.
#pragma once

#include "player/playstate.h"

namespace player {

// Where a history entry keeps each channel's level and (B-format) the channel covariance; none
// when the file has no room for them.
float* levelsof(PlayerState* state, std::uint32_t entry);
float* covarianceof(PlayerState* state, std::uint32_t entry);
// The newest block heard by time now (a block of unknown time counts as heard when it is
// delivered), or -1 while none is.
std::int64_t newestheard(const PlayHistory& h, double now);
// Whether the last block delivered has been heard to its end by time now.
bool allheard(const PlayerState* state, double now);
// The newest block heard by time now when it was read for the newest seek, else none: then the
// place is the one asked for (or where the playback began).
const HeardBlock* heardhere(const PlayerState* state, double now, std::int64_t* entry);
std::int64_t placeasked(const PlayerState* state);
std::uint32_t fileasked(const PlayerState* state); // the file that place is in
// The first file frame not yet heard at time now (the state's clock), from the blocks delivered:
// where a stopped playback resumes. Only once no callback runs.
// file, when given, says which file of the queue that frame is in.
std::int64_t playheard(const PlayerState* state, double now, std::uint32_t* file = nullptr);
// When the device stopped, on the state's clock: when the audio library's thread said it had
// dropped what the device held, else now. Only once no callback runs.
double stoppedat(const PlayerState* state);

} // namespace player
