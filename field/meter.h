// The level of each channel of a block: the largest magnitude of its samples.
#pragma once

namespace field {

// Writes the largest |sample| of each of channels interleaved channels over frames frames into
// peaks (channels floats). Cheap enough for the audio callback: no allocation, one pass.
void channelpeaks(const float* samples, int frames, int channels, float* peaks);

// The level of the largest positive code of a sample format as the player reads it (SndProps'
// sampleformat): where the clip mark lights. 24-bit codes in the top of a 32-bit word fall just
// short of 1.0, so full scale is not 1.0 for them.
float fullscale(int sampleformat);

} // namespace field
