#include "pyramid/tile_memory.hpp"

#include "core/spill_file.hpp"

#include <algorithm>
#include <atomic>

namespace {

constexpr std::uint64_t UsualHeldTileBytes = std::uint64_t(32) << 20;
std::atomic<std::uint64_t> HeldTileBytesForTests{0};

// A band of rows: long enough that handing it over costs little against
// encoding it, short enough that a very wide image holds few rows.
constexpr std::size_t BandTargetBytes = 1 << 20;
constexpr std::uint32_t MostBandRows = 64;

std::uint32_t PlainBandRows(std::uint32_t levelWidth, std::uint32_t samples)
{
    const std::size_t rowBytes = std::size_t(levelWidth) * samples;
    const auto rows = std::uint32_t(std::clamp<std::size_t>(BandTargetBytes / rowBytes, 2, MostBandRows));
    return rows & ~1u;
}

// Measured on this machine's libjpeg-turbo and libpng (resident bytes of
// thousands of encoders under way), rounded up.
std::uint64_t JpegStreamBytes(std::uint32_t width)
{
    return 24 * 1024 + 512 + 32 * std::uint64_t(width);
}

// A gathered tile's pixels; with overlap, tiles are up to 2 x overlap
// larger each way.
std::uint64_t TileSide(const TPyramidGeometry& geometry, std::uint32_t levelSide)
{
    return std::min<std::uint64_t>(levelSide, std::uint64_t(geometry.TileSize()) + 2 * geometry.Overlap());
}

// Tile rows of a level under way at once when the rows they share may
// come in separate bands: a row within the overlap belongs to up to
// 1 + ceil(2 x overlap / tile size) of them.
std::uint64_t TileRowsSharingRows(const TPyramidGeometry& geometry, std::uint32_t level)
{
    if (geometry.Overlap() == 0 || geometry.Rows(level) < 2) return 1;
    const std::uint64_t rows = 1 + (2 * std::uint64_t(geometry.Overlap()) + geometry.TileSize() - 1) / geometry.TileSize();
    return std::min<std::uint64_t>(rows, geometry.Rows(level));
}

// The rows a band needs to hold the rows two tile rows share, begun at an
// even row: 2 x overlap + 1, made even.
std::uint32_t SharedBandRows(const TPyramidGeometry& geometry)
{
    return (2 * geometry.Overlap() + 2) & ~1u;
}

std::uint64_t TileRowsUnderWay(const TPyramidGeometry& geometry, TTileSuffix suffix, std::uint32_t level)
{
    return ChooseLevelBands(geometry, suffix, level).SharedRowsTogether ? 1 : TileRowsSharingRows(geometry, level);
}

// Tiles under way at most, all levels together, with their rows cut in
// plain bands (what ChooseTileWay sizes the PNG window for: levels whose
// shared rows come together hold less).
std::uint64_t TilesUnderWay(const TPyramidGeometry& geometry)
{
    std::uint64_t tiles = 0;
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level)
        tiles += std::uint64_t(geometry.Columns(level)) * TileRowsSharingRows(geometry, level);
    return tiles;
}

// What one tile under way holds besides its compressed bytes.
std::uint64_t TileUnderWayBytes(const TPyramidGeometry& geometry, const TTileWay& way, TTileSuffix suffix,
                                std::uint32_t level)
{
    const std::uint64_t width = TileSide(geometry, geometry.Width(level));
    const std::uint64_t height = TileSide(geometry, geometry.Height(level));
    if (way.Gather) return geometry.Samples() * width * height;
    return suffix == TTileSuffix::Jpg ? JpegStreamBytes(std::uint32_t(width))
                                      : PngStreamBytes(std::uint32_t(width), way.PngWindowBits, geometry.Samples());
}

// What encoding one whole tile takes besides its pixels, on a worker.
std::uint64_t WholeEncodingBytes(TTileSuffix suffix, std::uint64_t width, std::uint64_t height, std::uint32_t samples)
{
    switch (suffix) {
    case TTileSuffix::Jpg: return JpegStreamBytes(std::uint32_t(width));
    case TTileSuffix::Png: return PngStreamBytes(std::uint32_t(width), 15, samples);
    case TTileSuffix::Webp: break;
    }
    // libwebp's picture in YUV, its analysis and its tokens: about 8 bytes
    // a pixel.
    return 8 * width * height + 256 * 1024;
}

} // namespace

std::uint64_t PngStreamBytes(std::uint32_t width, int windowBits, std::uint32_t samples)
{
    // zlib: the window twice, its chains, the hash table and the pending
    // block; libpng: 4 rows, its output block and its own structures.
    const std::uint64_t window = std::uint64_t(1) << windowBits;
    const std::uint64_t zlib = 4 * window + (std::uint64_t(1) << (std::max(1, windowBits - 7) + 9)) + 6 * 1024;
    return zlib + 4 * (samples * std::uint64_t(width) + 1) + window + 8 * 1024;
}

TTileWay ChooseTileWay(const TPyramidGeometry& geometry, TTileSuffix suffix)
{
    TTileWay way;
    const std::uint64_t side = TileSide(geometry, geometry.Width(0));
    way.Gather = suffix == TTileSuffix::Webp ||
                 geometry.Samples() * side * side <= JpegStreamBytes(std::uint32_t(side));
    if (suffix == TTileSuffix::Png && !way.Gather) {
        // Half of what the tiles may hold goes to the PNG encoders: the
        // largest window that fits, since a larger one compresses better.
        const std::uint64_t each = MostTileBytes / 2 / std::max<std::uint64_t>(1, TilesUnderWay(geometry));
        way.PngWindowBits = 15;
        while (way.PngWindowBits > 9 && PngStreamBytes(std::uint32_t(side), way.PngWindowBits, geometry.Samples()) > each)
            --way.PngWindowBits;
    }
    return way;
}

TLevelBands ChooseLevelBands(const TPyramidGeometry& geometry, TTileSuffix suffix, std::uint32_t level)
{
    TLevelBands bands;
    bands.Rows = PlainBandRows(geometry.Width(level), geometry.Samples());
    // Only where every tile row begins after the rows the one above shares
    // end (2 x overlap + 1 <= tile size), and tiles are large enough that
    // a band cut at every tile row still carries many rows.
    const std::uint32_t overlap = geometry.Overlap();
    if (overlap == 0 || geometry.Rows(level) < 2 || 2 * std::uint64_t(overlap) + 1 > geometry.TileSize() ||
        geometry.TileSize() < 32)
        return bands;
    const std::uint32_t shared = SharedBandRows(geometry);
    if (shared > bands.Rows) {
        // The bands' extra rows against the tile rows of encoders saved.
        const std::uint64_t extra =
            LeastBandsPerLevel * std::uint64_t(shared - bands.Rows) * geometry.Width(level) * geometry.Samples();
        const std::uint64_t saved = std::uint64_t(geometry.Columns(level)) * (TileRowsSharingRows(geometry, level) - 1) *
                                    TileUnderWayBytes(geometry, ChooseTileWay(geometry, suffix), suffix, level);
        if (shared > MostBandRows || extra >= saved) return bands;
        bands.Rows = shared;
    }
    bands.SharedRowsTogether = true;
    return bands;
}

std::uint64_t HeldTileBytesBudget()
{
    const std::uint64_t forTests = HeldTileBytesForTests.load();
    return forTests ? forTests : UsualHeldTileBytes;
}

void SetHeldTileBytesBudgetForTests(std::uint64_t bytes)
{
    HeldTileBytesForTests.store(bytes);
}

std::uint64_t TilesUnderWayBytes(const TPyramidGeometry& geometry, TTileSuffix suffix, unsigned workers)
{
    const TTileWay way = ChooseTileWay(geometry, suffix);
    std::uint64_t bytes = 0;
    std::uint64_t encoding = 0;
    std::uint64_t streaming = 0;
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level) {
        const std::uint64_t tiles = std::uint64_t(geometry.Columns(level)) * TileRowsUnderWay(geometry, suffix, level);
        bytes += tiles * TileUnderWayBytes(geometry, way, suffix, level);
        if (way.Gather)
            encoding = std::max(encoding, WholeEncodingBytes(suffix, TileSide(geometry, geometry.Width(level)),
                                                             TileSide(geometry, geometry.Height(level)),
                                                             geometry.Samples()));
        else
            streaming += tiles;
    }
    // The compressed bytes in memory: the budget, passed by at most a run
    // (and its spare quarter) for each tile still growing before it spills,
    // and by one tile a worker encodes whole.
    const std::uint64_t held =
        HeldTileBytesBudget() + streaming * (TSpillBytes::SpillRunBytes * 5 / 4 + 256) +
        (way.Gather ? workers * geometry.Samples() * TileSide(geometry, geometry.Width(0)) * TileSide(geometry, geometry.Height(0))
                    : 0);
    return bytes + workers * encoding + held;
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
