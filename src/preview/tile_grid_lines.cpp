/*
 * Turns tile boundaries into overview columns and rows and draws them over the picture. Lines
 * scales the boundaries along one side. TTileGridLines keeps them as one flag per column and per
 * row, so DrawInRow needs just one row of pixels at a time; DrawTileGridLines runs it over a whole
 * picture.
 */
#include "preview/tile_grid_lines.hpp"

#include <functional>

namespace {

// The overview lines of the boundaries between `tiles` tiles whose sizes
// `tileSize` gives, along an image side of `imageSide` shown in `outSide`
// pixels. Tiles much smaller than an overview pixel share their lines.
std::vector<std::uint32_t> Lines(std::uint64_t tiles, const std::function<std::uint64_t(std::uint64_t)>& tileSize,
                                 std::uint64_t imageSide, std::uint32_t outSide)
{
    std::vector<std::uint32_t> lines;
    std::uint64_t boundary = 0;
    // The last tile is left out: its end is the image's edge, not a boundary between tiles.
    for (std::uint64_t tile = 1; tile < tiles; ++tile) {
        boundary += tileSize(tile);
        const auto line = std::uint32_t(static_cast<unsigned __int128>(boundary) * outSide / imageSide);
        if (lines.empty() || lines.back() != line) lines.push_back(line);
    }
    return lines;
}

} // namespace

std::vector<std::uint32_t> TileColumnLines(const TTileGrid& grid, std::uint32_t overviewWidth)
{
    return Lines(grid.Across, [&](std::uint64_t column) { return grid.TileWidthOf(column); }, grid.ImageWidth,
                 overviewWidth);
}

std::vector<std::uint32_t> TileRowLines(const TTileGrid& grid, std::uint32_t overviewHeight)
{
    return Lines(grid.Down, [&](std::uint64_t row) { return grid.TileHeightOf(row); }, grid.ImageHeight,
                 overviewHeight);
}

TTileGridLines::TTileGridLines(const TTileGrid& grid, std::uint32_t width, std::uint32_t height)
    : FOnColumnLine(width), FOnRowLine(height)
{
    for (std::uint32_t x : TileColumnLines(grid, width)) FOnColumnLine[x] = true;
    for (std::uint32_t y : TileRowLines(grid, height)) FOnRowLine[y] = true;
}

void TTileGridLines::DrawInRow(std::uint8_t* row, std::uint32_t y) const
{
    for (std::uint32_t x = 0; x < FOnColumnLine.size(); ++x) {
        if (!FOnRowLine[y] && !FOnColumnLine[x]) continue;
        std::uint8_t* pixel = row + std::size_t(x) * 3;
        // Rec. 601 luma in integers: 299, 587 and 114 thousandths.
        const unsigned luma = (299u * pixel[0] + 587u * pixel[1] + 114u * pixel[2]) / 1000u;
        // White on dark, black on light: (200, 100, 50) has luma 124 and turns white. Drawing a
        // row twice would flip its lines.
        const std::uint8_t line = luma < 128 ? 255 : 0;
        pixel[0] = pixel[1] = pixel[2] = line;
    }
}

void DrawTileGridLines(TRgbImage& overview, const TTileGrid& grid)
{
    const TTileGridLines lines(grid, overview.Width, overview.Height);
    for (std::uint32_t y = 0; y < overview.Height; ++y) lines.DrawInRow(overview.PixelAt(0, y), y);
}
