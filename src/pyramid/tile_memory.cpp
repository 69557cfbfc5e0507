#include "pyramid/tile_memory.hpp"

#include <algorithm>

namespace {

// Measured on this machine's libjpeg-turbo and libpng (resident bytes of
// thousands of encoders under way), rounded up.
std::uint64_t JpegStreamBytes(std::uint32_t width)
{
    return 24 * 1024 + 32 * std::uint64_t(width);
}

// A gathered tile's pixels; with overlap, tiles are up to 2 x overlap
// larger each way.
std::uint64_t TileSide(const TPyramidGeometry& geometry, std::uint32_t levelSide)
{
    return std::min<std::uint64_t>(levelSide, std::uint64_t(geometry.TileSize()) + 2 * geometry.Overlap());
}

// Tile rows of a level under way at once: rows within the overlap belong
// to two.
std::uint64_t TileRowsUnderWay(const TPyramidGeometry& geometry, std::uint32_t level)
{
    return geometry.Overlap() > 0 && geometry.Rows(level) > 1 ? 2 : 1;
}

std::uint64_t TilesUnderWay(const TPyramidGeometry& geometry)
{
    std::uint64_t tiles = 0;
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level)
        tiles += std::uint64_t(geometry.Columns(level)) * TileRowsUnderWay(geometry, level);
    return tiles;
}

// What encoding one whole tile takes besides its pixels, on a worker.
std::uint64_t WholeEncodingBytes(TTileSuffix suffix, std::uint64_t width, std::uint64_t height)
{
    switch (suffix) {
    case TTileSuffix::Jpg: return JpegStreamBytes(std::uint32_t(width));
    case TTileSuffix::Png: return PngStreamBytes(std::uint32_t(width), 15);
    case TTileSuffix::Webp: break;
    }
    // libwebp's picture in YUV, its analysis and its tokens: about 8 bytes
    // a pixel.
    return 8 * width * height + 256 * 1024;
}

} // namespace

std::uint64_t PngStreamBytes(std::uint32_t width, int windowBits)
{
    // zlib: the window twice, its chains, the hash table and the pending
    // block; libpng: 4 rows, its output block and its own structures.
    const std::uint64_t window = std::uint64_t(1) << windowBits;
    const std::uint64_t zlib = 4 * window + (std::uint64_t(1) << (std::max(1, windowBits - 7) + 9)) + 6 * 1024;
    return zlib + 4 * (3 * std::uint64_t(width) + 1) + window + 8 * 1024;
}

TTileWay ChooseTileWay(const TPyramidGeometry& geometry, TTileSuffix suffix)
{
    TTileWay way;
    const std::uint64_t side = TileSide(geometry, geometry.Width(0));
    way.Gather = suffix == TTileSuffix::Webp || 3 * side * side <= JpegStreamBytes(std::uint32_t(side));
    if (suffix == TTileSuffix::Png && !way.Gather) {
        // Half of what the tiles may hold goes to the PNG encoders: the
        // largest window that fits, since a larger one compresses better.
        const std::uint64_t each = MostTileBytes / 2 / std::max<std::uint64_t>(1, TilesUnderWay(geometry));
        way.PngWindowBits = 15;
        while (way.PngWindowBits > 9 && PngStreamBytes(std::uint32_t(side), way.PngWindowBits) > each)
            --way.PngWindowBits;
    }
    return way;
}

std::uint64_t TilesUnderWayBytes(const TPyramidGeometry& geometry, TTileSuffix suffix, unsigned workers)
{
    const TTileWay way = ChooseTileWay(geometry, suffix);
    std::uint64_t bytes = 0;
    std::uint64_t encoding = 0;
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level) {
        const std::uint64_t width = TileSide(geometry, geometry.Width(level));
        const std::uint64_t height = TileSide(geometry, geometry.Height(level));
        const std::uint64_t tiles = std::uint64_t(geometry.Columns(level)) * TileRowsUnderWay(geometry, level);
        std::uint64_t each = 0;
        if (way.Gather) {
            each = 3 * width * height;
            encoding = std::max(encoding, WholeEncodingBytes(suffix, width, height));
        } else {
            each = suffix == TTileSuffix::Jpg ? JpegStreamBytes(std::uint32_t(width))
                                              : PngStreamBytes(std::uint32_t(width), way.PngWindowBits);
        }
        bytes += tiles * each;
    }
    return bytes + workers * encoding;
}

std::string TileMemoryFault(const TPyramidGeometry& geometry, TTileSuffix suffix, unsigned workers)
{
    const std::uint64_t bytes = TilesUnderWayBytes(geometry, suffix, workers);
    if (bytes <= MostTileBytes) return "";
    const std::string overlap =
        geometry.Overlap() > 0 ? " and --overlap " + std::to_string(geometry.Overlap()) : std::string();
    return "--suffix " + std::string(SuffixText(suffix)) + " with --tile-size " +
           std::to_string(geometry.TileSize()) + overlap + " would hold about " + std::to_string(bytes >> 20) +
           " MiB of tiles for an image " + std::to_string(geometry.Width(0)) + " pixels wide (at most " +
           std::to_string(MostTileBytes >> 20) + " MiB): choose a smaller --tile-size" +
           (suffix == TTileSuffix::Jpg ? "" : " or --suffix jpg");
}
