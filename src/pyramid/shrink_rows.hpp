#pragma once

#include <cstdint>

// One row of the next level from two rows of `width` RGB pixels (8-bit):
// each sample is the mean of a 2 x 2 block, rounded half up; an odd last
// column is paired with itself. `below` is `above` itself for an odd last
// row. Writes (width + 1) / 2 pixels.
void ShrinkRows(const std::uint8_t* above, const std::uint8_t* below, std::uint32_t width, std::uint8_t* out);
