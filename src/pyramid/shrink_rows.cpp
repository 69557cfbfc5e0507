/*
 * Halves a pair of pixel rows in both directions with integer sums, full 2 x 2 blocks first and an
 * odd last column after them.
 */
#include "pyramid/shrink_rows.hpp"

void ShrinkRows(const std::uint8_t* above, const std::uint8_t* below, std::uint32_t width, std::uint8_t* out)
{
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t x = 0; x < pairs; ++x) {
        const std::uint8_t* a = above + 6 * std::size_t(x);
        const std::uint8_t* b = below + 6 * std::size_t(x);
        std::uint8_t* o = out + 3 * std::size_t(x);
        // Samples 10, 10, 11 and 11 add up to 42, and (42 + 2) >> 2 gives 11.
        for (int c = 0; c < 3; ++c) o[c] = std::uint8_t((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
    }
    if (width % 2) {
        const std::uint8_t* a = above + 6 * std::size_t(pairs);
        const std::uint8_t* b = below + 6 * std::size_t(pairs);
        std::uint8_t* o = out + 3 * std::size_t(pairs);
        for (int c = 0; c < 3; ++c) o[c] = std::uint8_t((2 * a[c] + 2 * b[c] + 2) >> 2);
    }
}
