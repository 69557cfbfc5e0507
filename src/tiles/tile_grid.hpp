#pragma once

#include "output/output_names.hpp"

#include <cstdint>
#include <string>

// The grid of tiles an image is cut into. Counts and positions are 64-bit so
// panoramas wider or higher than 65535 pixels tile like any other image.
struct TTileGrid {
    std::uint64_t ImageWidth = 0;
    std::uint64_t ImageHeight = 0;
    std::uint32_t TileWidth = 0;   // the chosen tile size, cut down to the image
    std::uint32_t TileHeight = 0;
    std::uint64_t Across = 0;      // tile columns
    std::uint64_t Down = 0;        // tile rows

    // Width of tile column `column` (1-based): the last column carries what is
    // left over when the image width is no multiple of the tile width.
    std::uint32_t TileWidthOf(std::uint64_t column) const;
    // Height of tile row `row` (1-based), likewise.
    std::uint32_t TileHeightOf(std::uint64_t row) const;
    std::uint64_t Count() const { return Across * Down; }
};

// The grid for an image of at least 1 x 1 pixels and a tile size of at least
// 1 x 1; a tile larger than the image is cut down to the image.
TTileGrid MakeTileGrid(std::uint64_t imageWidth, std::uint64_t imageHeight, std::uint32_t tileWidth,
                       std::uint32_t tileHeight);

// The path of a tile of the grid without its ".raw"/".psd" extension: its
// TileStem, with the tile's own width and height.
std::string TileName(const std::string& prefix, const TTileGrid& grid, std::uint64_t column, std::uint64_t row);
