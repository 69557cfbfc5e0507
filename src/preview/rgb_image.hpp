#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An 8-bit RGB picture held in memory: rows top to bottom, each Width x 3
// bytes, red, green, blue. Small pictures only (an overview, a thumbnail):
// the images themselves are never held whole.
struct TRgbImage {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Pixels;

    std::size_t RowBytes() const { return std::size_t(Width) * 3; }
    std::uint8_t* PixelAt(std::uint32_t x, std::uint32_t y) { return Pixels.data() + y * RowBytes() + x * 3; }
    const std::uint8_t* PixelAt(std::uint32_t x, std::uint32_t y) const
    {
        return Pixels.data() + y * RowBytes() + x * 3;
    }
};
