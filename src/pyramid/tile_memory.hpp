#pragma once

#include "pyramid/pyramid_geometry.hpp"

#include <cstdint>
#include <string>

// How the tiles of a pyramid are made so that what the tiles under way hold
// stays bounded whatever the width. Every column of a level has a tile under
// way (two or more with overlap, where tile rows share rows, unless the
// shared rows come in one band: see TLevelBands), so what one tile holds
// counts a few thousand times on a wide image. Their compressed bytes are
// held up to HeldTileBytesBudget() together, the rest in a spill file. Small tiles are gathered
// whole and encoded at once: their pixels take less than an encoder's state
// (libjpeg's alone is about 29 KB). Larger JPEG and PNG tiles are encoded as
// their rows come, PNG with a compressor window sized so that all of them
// together fit; WebP tiles are always gathered (libwebp takes one block).
struct TTileWay {
    bool Gather = false;
    int PngWindowBits = 15;  // zlib's window for streamed PNG tiles, 9 to 15
};

TTileWay ChooseTileWay(const TPyramidGeometry& geometry, TTileSuffix suffix);

// How a level's rows are cut in bands for the encoders: Rows each (even, so
// that pairs of rows to shrink share a band). With SharedRowsTogether, a
// band also begins at the even row at or before each tile row's first, so
// that the rows two tile rows share come in one band: the upper tile row
// is finished before the lower one begins, and one tile row of the level
// is under way, not two. Chosen where that holds less (a band may take a
// few more rows for it) than a second tile row of encoders.
struct TLevelBands {
    std::uint32_t Rows = 2;
    bool SharedRowsTogether = false;
};
TLevelBands ChooseLevelBands(const TPyramidGeometry& geometry, TTileSuffix suffix, std::uint32_t level);

// Bands a level has at least: one being filled, the rest with the workers.
constexpr std::size_t LeastBandsPerLevel = 4;

// What the compressed bytes of the tiles under way and of those waiting to
// be written may hold in memory together; the rest goes to a spill file.
std::uint64_t HeldTileBytesBudget();
// For tests: another budget (0: the usual one again).
void SetHeldTileBytesBudgetForTests(std::uint64_t bytes);

// About the bytes the tiles under way and the `workers` encoding ones hold
// at most, their compressed bytes in memory included.
std::uint64_t TilesUnderWayBytes(const TPyramidGeometry& geometry, TTileSuffix suffix, unsigned workers);

// What the tiles of a pyramid may hold at most.
constexpr std::uint64_t MostTileBytes = std::uint64_t(208) << 20;

// "" when the tiles fit in MostTileBytes; otherwise the user's message
// naming the options to change.
std::string TileMemoryFault(const TPyramidGeometry& geometry, TTileSuffix suffix, unsigned workers);

// The libpng and zlib state of one PNG tile `width` pixels wide encoded row
// by row with a window of 2^windowBits bytes.
std::uint64_t PngStreamBytes(std::uint32_t width, int windowBits, std::uint32_t samples = 3);
