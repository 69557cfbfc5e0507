#pragma once

#include "pyramid/pyramid_geometry.hpp"

#include <cstdint>
#include <string>

// How the tiles of a pyramid are made so that what the tiles under way hold
// stays bounded whatever the width. Every column of a level has a tile under
// way (two with overlap, where tile rows share rows), so what one tile holds
// counts a few thousand times on a wide image. Small tiles are gathered
// whole and encoded at once: their pixels take less than an encoder's state
// (libjpeg's alone is about 29 KB). Larger JPEG and PNG tiles are encoded as
// their rows come, PNG with a compressor window sized so that all of them
// together fit; WebP tiles are always gathered (libwebp takes one block).
struct TTileWay {
    bool Gather = false;
    int PngWindowBits = 15;  // zlib's window for streamed PNG tiles, 9 to 15
};

TTileWay ChooseTileWay(const TPyramidGeometry& geometry, TTileSuffix suffix);

// About the bytes the tiles under way and the `workers` encoding ones hold
// at most, compressed bytes left out (they depend on the picture).
std::uint64_t TilesUnderWayBytes(const TPyramidGeometry& geometry, TTileSuffix suffix, unsigned workers);

// What the tiles of a pyramid may hold at most.
constexpr std::uint64_t MostTileBytes = std::uint64_t(192) << 20;

// "" when the tiles fit in MostTileBytes; otherwise the user's message
// naming the options to change.
std::string TileMemoryFault(const TPyramidGeometry& geometry, TTileSuffix suffix, unsigned workers);

// The libpng and zlib state of one PNG tile `width` pixels wide encoded row
// by row with a window of 2^windowBits bytes.
std::uint64_t PngStreamBytes(std::uint32_t width, int windowBits);
