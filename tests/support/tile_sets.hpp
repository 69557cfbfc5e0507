#pragma once

// Tile sets for the merge tests, written by the tests themselves: a whole
// image of distinct bytes and its tiles cut out of it here, so the expected
// merge is the whole image.

#include "psd_fixtures.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct TTileSet {
    std::vector<std::uint8_t> Whole;  // the image the tiles were cut from
    std::vector<std::string> Files;   // row by row, left to right
    std::vector<std::vector<std::string>> Grid;  // Grid[row][column], 0-based
};

// Cuts `whole` (width x height pixels) into tiles of tileWidth x tileHeight,
// the last column and row smaller, named "<stem>_<w>X<h>_x<c>y<r>.<ext>".
inline TTileSet WriteRawTiles(const std::string& stem, const std::vector<std::uint8_t>& whole, std::uint32_t width,
                              std::uint32_t height, std::uint32_t tileWidth, std::uint32_t tileHeight,
                              std::uint32_t bytesPerPixel, const std::string& ext = "raw")
{
    TTileSet set;
    set.Whole = whole;
    for (std::uint32_t y0 = 0, row = 1; y0 < height; y0 += tileHeight, ++row) {
        set.Grid.emplace_back();
        const std::uint32_t h = std::min(tileHeight, height - y0);
        for (std::uint32_t x0 = 0, column = 1; x0 < width; x0 += tileWidth, ++column) {
            const std::uint32_t w = std::min(tileWidth, width - x0);
            std::vector<std::uint8_t> tile;
            for (std::uint32_t y = y0; y < y0 + h; ++y) {
                const auto* line = whole.data() + (std::size_t(y) * width + x0) * bytesPerPixel;
                tile.insert(tile.end(), line, line + std::size_t(w) * bytesPerPixel);
            }
            const std::string name = stem + "_" + std::to_string(w) + "X" + std::to_string(h) + "_x" +
                                     std::to_string(column) + "y" + std::to_string(row) + "." + ext;
            WriteAll(name, tile);
            set.Files.push_back(name);
            set.Grid.back().push_back(name);
        }
    }
    return set;
}

inline TTileSet WriteRawTiles(const std::string& stem, std::uint32_t width, std::uint32_t height,
                              std::uint32_t tileWidth, std::uint32_t tileHeight, std::uint32_t bytesPerPixel,
                              const std::string& ext = "raw")
{
    return WriteRawTiles(stem, TestImage(width, height, bytesPerPixel), width, height, tileWidth, tileHeight,
                         bytesPerPixel, ext);
}

// Turns a RAW tile into a Photoshop tile (its merged image, as the tiling
// writes them; PSB when a side is above 30000 pixels), written by psd-tools,
// and deletes the RAW tile. Returns the Photoshop file's name.
inline std::string RawTileToPsd(const std::string& rawTile, std::uint32_t width, std::uint32_t height,
                                std::uint32_t bits, const std::string& psdName)
{
    WritePsdFromRaw(ReadAll(rawTile), bits, width > 30000 || height > 30000 ? 2 : 1, width, height, psdName);
    std::filesystem::remove(rawTile);
    return psdName;
}

// Like WriteRawTiles, with every tile written as a Photoshop tile (see
// RawTileToPsd) of `bits` bits per sample.
inline TTileSet WritePsdTiles(const std::string& stem, std::uint32_t width, std::uint32_t height,
                              std::uint32_t tileWidth, std::uint32_t tileHeight, std::uint32_t bits)
{
    TTileSet set = WriteRawTiles(stem, width, height, tileWidth, tileHeight, bits / 8 * 3);
    set.Files.clear();
    for (std::size_t row = 0; row < set.Grid.size(); ++row)
        for (std::size_t column = 0; column < set.Grid[row].size(); ++column) {
            std::string& tile = set.Grid[row][column];
            const std::uint32_t w = std::min(tileWidth, width - std::uint32_t(column) * tileWidth);
            const std::uint32_t h = std::min(tileHeight, height - std::uint32_t(row) * tileHeight);
            tile = RawTileToPsd(tile, w, h, bits, tile.substr(0, tile.size() - 4) + ".psd");
            set.Files.push_back(tile);
        }
    return set;
}

// How overlapping tiles are cut out of a whole image: each tile's own part
// of the grid of tileWidth x tileHeight, widened by Overlap on every side
// that has a neighbour, clipped at the image's edges.
struct TOverlapCut {
    std::uint32_t Width = 0, Height = 0;
    std::uint32_t TileWidth = 0, TileHeight = 0;
    std::uint32_t Overlap = 0;
    std::uint32_t BytesPerPixel = 3;
};

// A tile's pixels as the test may change them before they are written:
// the tile's own file pixels, its size and its 1-based place.
using TTileEdit = std::function<void(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t column, std::uint32_t row)>;

// Cuts `whole` into overlapping tiles named
// "<stem>_<w>X<h>_x<c>y<r>_o<overlap>.<ext>", w x h the file's own size;
// `edit`, when given, changes each tile's pixels first.
inline TTileSet WriteOverlappingRawTiles(const std::string& stem, const std::vector<std::uint8_t>& whole,
                                         const TOverlapCut& cut, const TTileEdit& edit = {},
                                         const std::string& ext = "raw")
{
    TTileSet set;
    set.Whole = whole;
    const std::uint32_t n = cut.Overlap;
    for (std::uint32_t row = 1; (row - 1) * cut.TileHeight < cut.Height; ++row) {
        set.Grid.emplace_back();
        const std::uint32_t y0 = row == 1 ? 0 : (row - 1) * cut.TileHeight - n;
        const std::uint32_t y1 = std::min(cut.Height, row * cut.TileHeight + n);
        for (std::uint32_t column = 1; (column - 1) * cut.TileWidth < cut.Width; ++column) {
            const std::uint32_t x0 = column == 1 ? 0 : (column - 1) * cut.TileWidth - n;
            const std::uint32_t x1 = std::min(cut.Width, column * cut.TileWidth + n);
            std::vector<std::uint8_t> tile;
            for (std::uint32_t y = y0; y < y1; ++y) {
                const auto* line = whole.data() + (std::size_t(y) * cut.Width + x0) * cut.BytesPerPixel;
                tile.insert(tile.end(), line, line + std::size_t(x1 - x0) * cut.BytesPerPixel);
            }
            if (edit) edit(tile, x1 - x0, y1 - y0, column, row);
            const std::string name = stem + "_" + std::to_string(x1 - x0) + "X" + std::to_string(y1 - y0) + "_x" +
                                     std::to_string(column) + "y" + std::to_string(row) + "_o" + std::to_string(n) +
                                     "." + ext;
            WriteAll(name, tile);
            set.Files.push_back(name);
            set.Grid.back().push_back(name);
        }
    }
    return set;
}
