#pragma once

// Tile sets for the merge tests, written by the tests themselves: a whole
// image of distinct bytes and its tiles cut out of it here, so the expected
// merge is the whole image.

#include "psd_fixtures.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <cstdint>
#include <filesystem>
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
