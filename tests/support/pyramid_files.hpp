#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Web pyramids as other programs see them: tiles decoded by libpng, libjpeg
// and libwebp, and the pyramids libvips' `vips dzsave` writes from the same
// pixels, to compare with ours tile by tile.

struct TDecodedTile {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Rgb;  // 8-bit, interleaved
};

// Decodes a .png, .jpg or .webp file by its extension; fails the running
// test (and gives an empty tile) when it cannot.
TDecodedTile DecodeTile(const std::string& path);

// A .png or .webp tile with its alpha: Rgb holds four samples a pixel
// (opaque where the file has none).
TDecodedTile DecodeTileRgba(const std::string& path);

// Every file under `folder`, relative to it, '/'-separated.
std::set<std::string> FilesUnder(const std::string& folder);
// The same with each file's bytes, to compare a folder before and after.
std::map<std::string, std::vector<std::uint8_t>> FilesWithBytesUnder(const std::string& folder);

// Runs `vips dzsave` on `rgb` (8-bit RGB, width x height) with `options`
// ("--layout", "iiif3", ...), writing `outBase` (the name vips takes: for
// Deep Zoom outBase.dzi and outBase_files). Returns its exit status; its
// own metadata file vips-properties.xml is removed, being no part of the
// layouts.
int VipsDzsave(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
               const std::string& outBase, const std::vector<std::string>& options);

// The high byte of each 16-bit sample (little-endian RAW samples).
std::vector<std::uint8_t> HighBytes(const std::vector<std::uint8_t>& raw16);

// Compares two pyramid trees file by file: the same names, and each tile
// decoding to the same size and, on average over its samples, differing by
// at most `meanTolerance` (0: sample by sample). Returns what differs first,
// or "".
std::string CompareTileTrees(const std::string& actual, const std::string& expected, double meanTolerance);
