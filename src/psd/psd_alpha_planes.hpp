#pragma once

#include <cstddef>
#include <cstdint>

// A Photoshop picture with transparency keeps its merged colour matted over
// white (see psd_merged_matte.hpp), the transparency in a fourth channel.
// RGBA pixels in the RAW layout carry the colour unassociated: as it is,
// not multiplied by the alpha.

// Splits `pixels` RGBA pixels at `rgba` (RAW layout, 8 or 16 bits) into
// four Photoshop channel rows (16-bit samples big-endian): red, green and
// blue (as they are, as a layer keeps them, or `matted` over white by the
// alpha, rounded to nearest, as the merged image keeps them), then the alpha.
void ExtractRgbaPlanes(const std::uint8_t* rgba, std::size_t pixels, std::uint32_t bits, bool matted,
                       std::uint8_t* const planes[4]);

// The way back: Photoshop channel rows into RGBA pixels. `planes[3]` is the
// transparency, or null for an opaque picture. With `matted`, the colour
// is taken off its white matte (rounded to nearest; black where the pixel
// is fully transparent, as no colour is left there).
void InterleaveRgba(const std::uint8_t* const planes[4], std::size_t pixels, std::uint32_t bits, bool matted,
                    std::uint8_t* rgba);

// One sample matted over white by `alpha`, and back again: `max` is 255 or 65535.
constexpr std::uint32_t MatteSampleOverWhite(std::uint32_t colour, std::uint32_t alpha, std::uint32_t max)
{
    return std::uint32_t((std::uint64_t{colour} * alpha + max / 2) / max + (max - alpha));
}
constexpr std::uint32_t UnmatteSampleFromWhite(std::uint32_t stored, std::uint32_t alpha, std::uint32_t max)
{
    if (alpha == 0) return 0;
    const std::uint64_t over = stored + alpha > max ? stored + alpha - max : 0;  // the colour's share
    const std::uint64_t colour = (over * max + alpha / 2) / alpha;
    return std::uint32_t(colour > max ? max : colour);
}
