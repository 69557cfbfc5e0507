#pragma once

#include <cstddef>
#include <cstdint>

// Adds the red, green and blue samples of a run of `pixels` pixels in the
// RAW layout at `samples` to sums[0], sums[1] and sums[2]: the sums an
// overview's pixel is the mean of. 8-bit pixels are 3 bytes; 16-bit pixels
// are 6, each sample least significant byte first.
void AddRgbRun8(const std::uint8_t* samples, std::size_t pixels, std::uint64_t* sums);
void AddRgbRun16(const std::uint8_t* samples, std::size_t pixels, std::uint64_t* sums);
