#include "tiles/tile_grid.hpp"

#include "kro/raw_layout.hpp"

#include <algorithm>

std::uint32_t TTileGrid::TileWidthOf(std::uint64_t column) const
{
    const std::uint64_t remainder = ImageWidth % TileWidth;
    return column == Across && remainder > 0 ? std::uint32_t(remainder) : TileWidth;
}

std::uint32_t TTileGrid::TileHeightOf(std::uint64_t row) const
{
    const std::uint64_t remainder = ImageHeight % TileHeight;
    return row == Down && remainder > 0 ? std::uint32_t(remainder) : TileHeight;
}

TTileGrid MakeTileGrid(std::uint64_t imageWidth, std::uint64_t imageHeight, std::uint32_t tileWidth,
                       std::uint32_t tileHeight)
{
    TTileGrid grid;
    grid.ImageWidth = imageWidth;
    grid.ImageHeight = imageHeight;
    grid.TileWidth = std::uint32_t(std::min<std::uint64_t>(tileWidth, imageWidth));
    grid.TileHeight = std::uint32_t(std::min<std::uint64_t>(tileHeight, imageHeight));
    grid.Across = imageWidth / grid.TileWidth + (imageWidth % grid.TileWidth > 0 ? 1 : 0);
    grid.Down = imageHeight / grid.TileHeight + (imageHeight % grid.TileHeight > 0 ? 1 : 0);
    return grid;
}

std::string TileName(const std::string& prefix, const TTileGrid& grid, std::uint64_t column, std::uint64_t row)
{
    return TileStem(prefix, grid.TileWidthOf(column), grid.TileHeightOf(row), column, row);
}
