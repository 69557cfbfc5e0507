#pragma once

#include <cstdint>

// One row of the next level from two rows of `width` pixels of `samples`
// 8-bit samples, as libvips shrinks them. RGB (3): each sample is the mean
// of a 2 x 2 block, rounded half up. RGBA (4): the alpha is the block's
// mean rounded down, and the colour the mean weighted by the alpha,
// rounded down (all 0 where the block is fully transparent). An odd last
// column is paired with itself; `below` is `above` itself for an odd last
// row. Writes (width + 1) / 2 pixels.
void ShrinkRows(const std::uint8_t* above, const std::uint8_t* below, std::uint32_t width, std::uint8_t* out,
                std::uint32_t samples = 3);
