#include "pyramid/shrink_rows.hpp"

#include <cstddef>

namespace {

void ShrinkRgb(const std::uint8_t* above, const std::uint8_t* below, std::uint32_t width, std::uint8_t* out)
{
    const std::uint32_t pairs = width / 2;
    for (std::uint32_t x = 0; x < pairs; ++x) {
        const std::uint8_t* a = above + 6 * std::size_t(x);
        const std::uint8_t* b = below + 6 * std::size_t(x);
        std::uint8_t* o = out + 3 * std::size_t(x);
        for (std::size_t c = 0; c < 3; ++c)
            o[c] = std::uint8_t((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
    }
    if (width % 2) {
        const std::uint8_t* a = above + 6 * std::size_t(pairs);
        const std::uint8_t* b = below + 6 * std::size_t(pairs);
        std::uint8_t* o = out + 3 * std::size_t(pairs);
        for (std::size_t c = 0; c < 3; ++c) o[c] = std::uint8_t((2 * a[c] + 2 * b[c] + 2) >> 2);
    }
}

// RGBA as libvips shrinks it: the alpha the mean of the block's, rounded
// down, the colour the mean weighted by each pixel's alpha, rounded down
// (so fully transparent pixels add no colour); nothing at all where the
// whole block is transparent.
void ShrinkRgba(const std::uint8_t* above, const std::uint8_t* below, std::uint32_t width, std::uint8_t* out)
{
    const std::uint32_t pixels = (width + 1) / 2;
    for (std::uint32_t x = 0; x < pixels; ++x) {
        const std::uint8_t* a = above + 8 * std::size_t(x);
        const std::uint8_t* b = below + 8 * std::size_t(x);
        // An odd last column is paired with itself.
        const std::size_t next = 2 * x + 1 < width ? 4 : 0;
        const std::uint32_t weights[4] = {a[3], a[next + 3], b[3], b[next + 3]};
        const std::uint32_t sum = weights[0] + weights[1] + weights[2] + weights[3];
        std::uint8_t* o = out + 4 * std::size_t(x);
        if (sum == 0) {
            o[0] = o[1] = o[2] = o[3] = 0;
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c)
            o[c] = std::uint8_t((a[c] * weights[0] + a[next + c] * weights[1] + b[c] * weights[2] +
                                 b[next + c] * weights[3]) / sum);
        o[3] = std::uint8_t(sum / 4);
    }
}

} // namespace

void ShrinkRows(const std::uint8_t* above, const std::uint8_t* below, std::uint32_t width, std::uint8_t* out,
                std::uint32_t samples)
{
    if (samples == 4) return ShrinkRgba(above, below, width, out);
    ShrinkRgb(above, below, width, out);
}
