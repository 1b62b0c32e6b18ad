// The level of each channel of a block: the largest magnitude of its samples.
#pragma once

// Writes the largest |sample| of each of channels interleaved channels over frames frames into
// peaks (channels floats). Cheap enough for the audio callback: no allocation, one pass.
void channelpeaks(const float* samples, int frames, int channels, float* peaks);
