/*
 * Cuts an image into a grid and works out which pixels each tile covers. MakeTileGrid fixes the
 * sizes and counts, and the methods derive the rest from those fields, with columns and rows
 * counted from 1. A tile's own part comes first; its file's extent is that part widened by the
 * overlap and clipped to the image.
 */
#include "tiles/tile_grid.hpp"

#include <algorithm>
#include <stdexcept>

namespace {

// Where a tile's part [start, start + size) of a side `length` pixels long
// begins and ends once widened by `overlap` on both sides, within the side.
std::uint64_t WidenedStart(std::uint64_t start, std::uint32_t overlap)
{
    // Unsigned subtraction would wrap near the left or top edge, so the start stops at 0.
    return start >= overlap ? start - overlap : 0;
}

std::uint64_t WidenedEnd(std::uint64_t start, std::uint64_t size, std::uint32_t overlap, std::uint64_t length)
{
    return std::min(start + size + overlap, length);
}

} // namespace

std::uint32_t TTileGrid::TileWidthOf(std::uint64_t column) const
{
    const std::uint64_t remainder = ImageWidth % TileWidth;
    // 1000 pixels in tiles of 400 leave 200 for column 3; with no remainder the last column is
    // full.
    return column == Across && remainder > 0 ? std::uint32_t(remainder) : TileWidth;
}

std::uint32_t TTileGrid::TileHeightOf(std::uint64_t row) const
{
    const std::uint64_t remainder = ImageHeight % TileHeight;
    return row == Down && remainder > 0 ? std::uint32_t(remainder) : TileHeight;
}

std::uint64_t TTileGrid::FileLeftOf(std::uint64_t column) const
{
    return WidenedStart((column - 1) * TileWidth, Overlap);
}

std::uint64_t TTileGrid::FileWidthOf(std::uint64_t column) const
{
    const std::uint64_t start = (column - 1) * TileWidth;
    // With an overlap of 10 in that image, column 3 runs from 790 to min(1010, 1000): 210 pixels.
    return WidenedEnd(start, TileWidthOf(column), Overlap, ImageWidth) - FileLeftOf(column);
}

std::uint64_t TTileGrid::FileTopOf(std::uint64_t row) const
{
    return WidenedStart((row - 1) * TileHeight, Overlap);
}

std::uint64_t TTileGrid::FileHeightOf(std::uint64_t row) const
{
    const std::uint64_t start = (row - 1) * TileHeight;
    return WidenedEnd(start, TileHeightOf(row), Overlap, ImageHeight) - FileTopOf(row);
}

TTileGrid MakeTileGrid(std::uint64_t imageWidth, std::uint64_t imageHeight, std::uint32_t tileWidth,
                       std::uint32_t tileHeight, std::uint32_t overlap)
{
    // Compared with the size asked for, before it is cut down: a 512 tile on a 50 pixel image may
    // have overlap 100, which clipping removes.
    if (overlap > 0 && (overlap >= tileWidth || overlap >= tileHeight))
        throw std::invalid_argument("The overlap must be less than the tile's width and height");
    TTileGrid grid;
    grid.ImageWidth = imageWidth;
    grid.ImageHeight = imageHeight;
    grid.TileWidth = std::uint32_t(std::min<std::uint64_t>(tileWidth, imageWidth));
    grid.TileHeight = std::uint32_t(std::min<std::uint64_t>(tileHeight, imageHeight));
    grid.Across = imageWidth / grid.TileWidth + (imageWidth % grid.TileWidth > 0 ? 1 : 0);
    grid.Down = imageHeight / grid.TileHeight + (imageHeight % grid.TileHeight > 0 ? 1 : 0);
    grid.Overlap = overlap;
    return grid;
}

std::string TileName(const std::string& prefix, const TTileGrid& grid, std::uint64_t column, std::uint64_t row)
{
    return TileStem(prefix, grid.FileWidthOf(column), grid.FileHeightOf(row), column, row, grid.Overlap);
}
