#pragma once

#include "output/output_names.hpp"

#include <cstdint>
#include <string>

// The grid of tiles an image is cut into. Counts and positions are 64-bit so
// panoramas wider or higher than 65535 pixels tile like any other image.
//
// With an overlap of N pixels, each tile's file holds its own part of the
// image and N more pixels on every side that has a neighbour (clipped at
// the image's edges), so that a filter applied to one tile sees the pixels
// around its part.
struct TTileGrid {
    std::uint64_t ImageWidth = 0;
    std::uint64_t ImageHeight = 0;
    std::uint32_t TileWidth = 0;   // the chosen tile size, cut down to the image
    std::uint32_t TileHeight = 0;
    std::uint64_t Across = 0;      // tile columns
    std::uint64_t Down = 0;        // tile rows
    std::uint32_t Overlap = 0;     // pixels each tile takes of its neighbours

    // Width of tile column `column`'s own part (1-based): the last column
    // carries what is left over when the image width is no multiple of the
    // tile width.
    std::uint32_t TileWidthOf(std::uint64_t column) const;
    // Height of tile row `row`'s own part (1-based), likewise.
    std::uint32_t TileHeightOf(std::uint64_t row) const;
    std::uint64_t Count() const { return Across * Down; }

    // The image columns a tile of column `column` holds in its file: its
    // own part widened by the overlap, from FileLeftOf on.
    std::uint64_t FileLeftOf(std::uint64_t column) const;
    std::uint64_t FileWidthOf(std::uint64_t column) const;
    // The image rows a tile of row `row` holds, likewise.
    std::uint64_t FileTopOf(std::uint64_t row) const;
    std::uint64_t FileHeightOf(std::uint64_t row) const;
};

// The grid for an image of at least 1 x 1 pixels and a tile size of at least
// 1 x 1; a tile larger than the image is cut down to the image. `overlap`
// must be less than the tile's width and height.
TTileGrid MakeTileGrid(std::uint64_t imageWidth, std::uint64_t imageHeight, std::uint32_t tileWidth,
                       std::uint32_t tileHeight, std::uint32_t overlap = 0);

// The path of a tile of the grid without its ".raw"/".psd" extension: its
// TileStem, with the size of the tile's file and the grid's overlap.
std::string TileName(const std::string& prefix, const TTileGrid& grid, std::uint64_t column, std::uint64_t row);
