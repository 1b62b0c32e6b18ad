// A whole file read through snd on the calling thread, block by block, for figures over it.
#pragma once

#include <functional>
#include <string>

namespace field {

constexpr int scanblock = 4096; // frames a block holds at most

// Hands each block of at most scanblock interleaved frames of the file's channels to each (which
// may change them), with a field's head-locked pair for those frames (two a frame; null for a
// file without one). progress (when given) hears the fraction done after each block and stops the
// scan by answering false. False with the reason in *why ("cancelled" for a stop).
bool scanfile(const std::string& path, int channels,
              const std::function<void(float* frames, int count, const float* headlocked)>& each,
              std::string* why, const std::function<bool(double)>& progress = {});

} // namespace field
