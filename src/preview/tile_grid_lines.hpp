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

// One side of a tile file's rectangle inside the image, between image
// pixels: `Border` is the first column (row) the file holds when `Start`,
// one past the last it holds otherwise.
struct TTileFileBorder {
    std::uint64_t Border = 0;
    bool Start = true;
    bool operator==(const TTileFileBorder&) const = default;
};

// With an overlap, the sides of every tile's file (its own part and the
// margins it takes of its neighbours) that lie inside the image, from the
// left, each once; the image's own edges are left out. None without an
// overlap. TileFileRowBorders likewise from the top.
std::vector<TTileFileBorder> TileFileColumnBorders(const TTileGrid& grid);
std::vector<TTileFileBorder> TileFileRowBorders(const TTileGrid& grid);

// Those sides seen in an overview: the overview columns that show the
// outermost image column a file holds on each such side, each once, from
// the left (a column a tile line takes is left to it). TileFileRowLines
// likewise.
std::vector<std::uint32_t> TileFileColumnLines(const TTileGrid& grid, std::uint32_t overviewWidth);
std::vector<std::uint32_t> TileFileRowLines(const TTileGrid& grid, std::uint32_t overviewHeight);

// The lines one pixel thin in a `width` x `height` overview of grid's
// image: each pixel on a line becomes white where the picture is dark and
// black where it is light, so the lines show on any picture. The tile
// lines are whole; the sides of the files, drawn with an overlap only,
// are dashed: FileLineDash pixels drawn, as many left, in turn. Every other
// pixel stays.
class TTileGridLines {
public:
    static constexpr std::uint32_t FileLineDash = 3;

    TTileGridLines(const TTileGrid& grid, std::uint32_t width, std::uint32_t height);
    // Draws them into row `y` of the overview (width x 3 bytes of RGB).
    void DrawInRow(std::uint8_t* row, std::uint32_t y) const;

private:
    std::vector<bool> FOnColumnLine, FOnRowLine;
    std::vector<bool> FOnFileColumn, FOnFileRow;
};

// Draws them into a whole overview.
void DrawTileGridLines(TRgbImage& overview, const TTileGrid& grid);
