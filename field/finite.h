// Samples that no filter, meter or sound card should get: a float file may hold NaN or infinities
// (a broken render, a crash mid-write), and one of them would stay in every filter's state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace field {

// Replaces every NaN and infinity of the block by 0; returns how many there were.
std::size_t zerononfinite(float* samples, std::size_t count);

// Whether every sample of the block is finite.
bool allfinite(const float* samples, std::size_t count);

// Denormal numbers flushed to zero, and read as zero, by the calling thread's floating-point
// unit from now on: a filter decaying into them runs several times slower.
void flushdenormals();

} // namespace field
