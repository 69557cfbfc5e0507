#include "preview/tile_grid_lines.hpp"

#include <algorithm>
#include <functional>

namespace {

// The overview line (of `outSide`) that shows image pixel `pixel` of a side
// `imageSide` pixels long.
std::uint32_t OverviewLineOf(std::uint64_t pixel, std::uint64_t imageSide, std::uint32_t outSide)
{
    return std::uint32_t(static_cast<unsigned __int128>(pixel) * outSide / imageSide);
}

// The overview lines of the boundaries between `tiles` tiles whose sizes
// `tileSize` gives, along an image side of `imageSide` shown in `outSide`
// pixels. Tiles much smaller than an overview pixel share their lines.
std::vector<std::uint32_t> Lines(std::uint64_t tiles, const std::function<std::uint64_t(std::uint64_t)>& tileSize,
                                 std::uint64_t imageSide, std::uint32_t outSide)
{
    std::vector<std::uint32_t> lines;
    std::uint64_t boundary = 0;
    for (std::uint64_t tile = 1; tile < tiles; ++tile) {
        boundary += tileSize(tile);
        const std::uint32_t line = OverviewLineOf(boundary, imageSide, outSide);
        if (lines.empty() || lines.back() != line) lines.push_back(line);
    }
    return lines;
}

// The sides of `tiles` files along an image side `imageSide` long, the
// file of tile `tile` starting at fileStart(tile) and `fileSize(tile)` long.
std::vector<TTileFileBorder> FileBorders(std::uint32_t overlap, std::uint64_t tiles, std::uint64_t imageSide,
                                         const std::function<std::uint64_t(std::uint64_t)>& fileStart,
                                         const std::function<std::uint64_t(std::uint64_t)>& fileSize)
{
    std::vector<TTileFileBorder> borders;
    if (overlap == 0) return borders;
    for (std::uint64_t tile = 1; tile <= tiles; ++tile) {
        const std::uint64_t start = fileStart(tile), end = start + fileSize(tile);
        if (start > 0) borders.push_back({start, true});
        if (end < imageSide) borders.push_back({end, false});
    }
    // Each file starts before the previous one ends: in order of place.
    std::sort(borders.begin(), borders.end(), [](const TTileFileBorder& a, const TTileFileBorder& b) {
        return a.Border != b.Border ? a.Border < b.Border : a.Start > b.Start;
    });
    borders.erase(std::unique(borders.begin(), borders.end()), borders.end());
    return borders;
}

// Those sides as overview lines, but where a tile line is already.
std::vector<std::uint32_t> FileLines(const std::vector<TTileFileBorder>& borders, const std::vector<std::uint32_t>& tileLines,
                                     std::uint64_t imageSide, std::uint32_t outSide)
{
    std::vector<std::uint32_t> lines;
    for (const TTileFileBorder& border : borders) {
        const std::uint64_t outermost = border.Start ? border.Border : border.Border - 1;
        lines.push_back(OverviewLineOf(outermost, imageSide, outSide));
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::erase_if(lines, [&](std::uint32_t line) {
        return std::binary_search(tileLines.begin(), tileLines.end(), line);
    });
    return lines;
}

std::vector<bool> Marks(const std::vector<std::uint32_t>& lines, std::uint32_t side)
{
    std::vector<bool> marks(side);
    for (std::uint32_t line : lines) marks[line] = true;
    return marks;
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

std::vector<TTileFileBorder> TileFileColumnBorders(const TTileGrid& grid)
{
    return FileBorders(grid.Overlap, grid.Across, grid.ImageWidth,
                       [&](std::uint64_t column) { return grid.FileLeftOf(column); },
                       [&](std::uint64_t column) { return grid.FileWidthOf(column); });
}

std::vector<TTileFileBorder> TileFileRowBorders(const TTileGrid& grid)
{
    return FileBorders(grid.Overlap, grid.Down, grid.ImageHeight,
                       [&](std::uint64_t row) { return grid.FileTopOf(row); },
                       [&](std::uint64_t row) { return grid.FileHeightOf(row); });
}

std::vector<std::uint32_t> TileFileColumnLines(const TTileGrid& grid, std::uint32_t overviewWidth)
{
    return FileLines(TileFileColumnBorders(grid), TileColumnLines(grid, overviewWidth), grid.ImageWidth,
                     overviewWidth);
}

std::vector<std::uint32_t> TileFileRowLines(const TTileGrid& grid, std::uint32_t overviewHeight)
{
    return FileLines(TileFileRowBorders(grid), TileRowLines(grid, overviewHeight), grid.ImageHeight,
                     overviewHeight);
}

TTileGridLines::TTileGridLines(const TTileGrid& grid, std::uint32_t width, std::uint32_t height)
    : FOnColumnLine(Marks(TileColumnLines(grid, width), width)),
      FOnRowLine(Marks(TileRowLines(grid, height), height)),
      FOnFileColumn(Marks(TileFileColumnLines(grid, width), width)),
      FOnFileRow(Marks(TileFileRowLines(grid, height), height))
{
}

void TTileGridLines::DrawInRow(std::uint8_t* row, std::uint32_t y) const
{
    // A dashed column is drawn on rows of even dashes, a dashed row on
    // columns of even dashes; a tile line crossing a dash stays whole.
    const bool dashRow = y / FileLineDash % 2 == 0;
    for (std::uint32_t x = 0; x < FOnColumnLine.size(); ++x) {
        const bool onLine = FOnRowLine[y] || FOnColumnLine[x];
        const bool onDash = (FOnFileColumn[x] && dashRow) || (FOnFileRow[y] && x / FileLineDash % 2 == 0);
        if (!onLine && !onDash) continue;
        std::uint8_t* pixel = row + std::size_t(x) * 3;
        // Rec. 601 luma in integers: 299, 587 and 114 thousandths.
        const unsigned luma = (299u * pixel[0] + 587u * pixel[1] + 114u * pixel[2]) / 1000u;
        const std::uint8_t line = luma < 128 ? 255 : 0;
        pixel[0] = pixel[1] = pixel[2] = line;
    }
}

void DrawTileGridLines(TRgbImage& overview, const TTileGrid& grid)
{
    const TTileGridLines lines(grid, overview.Width, overview.Height);
    for (std::uint32_t y = 0; y < overview.Height; ++y) lines.DrawInRow(overview.PixelAt(0, y), y);
}
