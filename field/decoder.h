#pragma once

namespace field {

// Decodes count interleaved first-order B-format frames (W, X, Y, Z) in place into the feeds of a
// square of loudspeakers: front-left, front-right, back-left, back-right. Z takes no part.
void squaredecode(float* frames, int count);

} // namespace field
