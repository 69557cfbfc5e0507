#pragma once
// Helpers shared by the tiling tests.

#include "tiles/tiler.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The bytes of the w x h rectangle at (x, y) of a whole-image RAW whose rows
// hold `imageWidth` pixels of `pixelBytes` bytes.
inline std::vector<std::uint8_t> RawRectangle(const std::vector<std::uint8_t>& raw, std::uint64_t imageWidth,
                                              std::size_t pixelBytes, std::uint64_t x, std::uint64_t y,
                                              std::uint64_t w, std::uint64_t h)
{
    std::vector<std::uint8_t> rectangle;
    for (std::uint64_t row = y; row < y + h; ++row) {
        const auto begin = raw.begin() + std::ptrdiff_t((row * imageWidth + x) * pixelBytes);
        rectangle.insert(rectangle.end(), begin, begin + std::ptrdiff_t(w * pixelBytes));
    }
    return rectangle;
}

// A tiling job with its own block buffer.
struct TTileJobWithBlock {
    std::unique_ptr<std::uint8_t[]> Block;
    TTileJob Job;

    TTileJobWithBlock(const std::string& kro, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                      std::uint16_t tileWidth, std::uint16_t tileHeight, std::size_t blockSize = BlockBufferSize)
        : Block(new std::uint8_t[blockSize])
    {
        Job.KroPath = kro;
        Job.Width = width;
        Job.Height = height;
        Job.Bits = bits;
        Job.TileWidth = tileWidth;
        Job.TileHeight = tileHeight;
        Job.Block = Block.get();
        Job.BlockSize = blockSize;
    }
};
