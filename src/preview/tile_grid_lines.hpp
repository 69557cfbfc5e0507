#pragma once

#include "preview/rgb_image.hpp"
#include "tiles/tile_grid.hpp"

#include <cstdint>
#include <vector>

// Where the tiles of `grid` meet, seen in an overview of its image: the
// overview columns that show the first image column of each tile but the
// first column of tiles, each once, from the left. The same for the rows
// with TileRowLines.
std::vector<std::uint32_t> TileColumnLines(const TTileGrid& grid, std::uint32_t overviewWidth);
std::vector<std::uint32_t> TileRowLines(const TTileGrid& grid, std::uint32_t overviewHeight);

// Those lines one pixel thin in a `width` x `height` overview of grid's
// image: each pixel on a line becomes white where the picture is dark and
// black where it is light, so the lines show on any picture. Every other
// pixel stays.
class TTileGridLines {
public:
    TTileGridLines(const TTileGrid& grid, std::uint32_t width, std::uint32_t height);
    // Draws them into row `y` of the overview (width x 3 bytes of RGB).
    void DrawInRow(std::uint8_t* row, std::uint32_t y) const;

private:
    std::vector<bool> FOnColumnLine, FOnRowLine;
};

// Draws them into a whole overview.
void DrawTileGridLines(TRgbImage& overview, const TTileGrid& grid);
