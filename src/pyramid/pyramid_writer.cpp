#include "pyramid/pyramid_writer.hpp"

#include "core/errors.hpp"
#include "pyramid/shrink_rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Room for rows beyond one tile row with its overlap, shared by the levels:
// with it the operation's thread reads on while the tiles of the row before
// are encoded. A very wide image gets just the few rows a level needs.
constexpr std::size_t SpareRingBytes = 8 * 1024 * 1024;

// A ring of a few MiB in huge pages: one page fault per 2 MiB instead of
// 512 (a fault costs microseconds on a virtual machine); smaller rings in
// plain pages, so as not to round each up to 2 MiB.
TBlockBuffer AllocateRing(std::size_t bytes)
{
    constexpr std::size_t hugePage = 2 * 1024 * 1024;
    if (bytes >= 2 * hugePage) return AllocateBlockBuffer(bytes);
    auto* ring = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(1, bytes)));
    if (!ring) throw std::bad_alloc();
    return TBlockBuffer(ring);
}

} // namespace

TPyramidWriter::TPyramidWriter(const TPyramidGeometry& geometry, std::string folder, std::string name,
                               TTileSuffix suffix, int quality, TPyramidSink& sink)
    : FGeometry(geometry), FFolder(std::move(folder)), FName(std::move(name)), FSuffix(suffix), FSink(sink), FLevels(geometry.Levels()),
      FPool(suffix, quality, std::max(1u, std::thread::hardware_concurrency()))
{
    std::size_t allRowBytes = 0;
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level)
        allRowBytes += std::size_t(geometry.Width(level)) * 3;
    const std::uint32_t bandRows = geometry.TileSize() + 2 * geometry.Overlap();
    const auto spare = std::uint32_t(std::clamp<std::size_t>(SpareRingBytes / allRowBytes, 2, geometry.TileSize()));
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level) {
        TLevel& ring = FLevels[level];
        ring.RowBytes = std::size_t(geometry.Width(level)) * 3;
        ring.RingRows = std::min(geometry.Height(level), bandRows + spare);
        ring.Ring = AllocateRing(ring.RowBytes * ring.RingRows);
    }
}

std::size_t TPyramidWriter::RingBytes() const
{
    std::size_t bytes = 0;
    for (const TLevel& level : FLevels) bytes += level.RowBytes * level.RingRows;
    return bytes;
}

// Row `row` of `level` takes the place of the row RingRows above it, once
// no tile of the level needs that one any more.
std::uint8_t* TPyramidWriter::Acquire(std::uint32_t level, std::uint32_t row)
{
    TLevel& ring = FLevels[level];
    while (!ring.Bands.empty() && ring.Bands.front().Start + ring.RingRows <= row) {
        if (ring.Bands.front().TilesLeft == 0) {
            ring.Bands.pop_front();
            ++ring.FirstBand;
        } else {
            Write(FPool.Take(true));
        }
    }
    return ring.Ring.get() + std::size_t(row % ring.RingRows) * ring.RowBytes;
}

void TPyramidWriter::RowDone(std::uint32_t level)
{
    TLevel& ring = FLevels[level];
    const std::uint32_t row = ring.Rows++;
    while (ring.NextBand < FGeometry.Rows(level) && FGeometry.BandEnd(level, ring.NextBand) <= ring.Rows)
        SubmitBand(level);
    if (level + 1 == FGeometry.Levels()) return;
    // A pair of rows makes a row of the next level; an odd last row pairs
    // with itself.
    const bool last = ring.Rows == FGeometry.Height(level);
    if (row % 2 == 0 && !last) return;
    const std::uint8_t* below = ring.Ring.get() + std::size_t(row % ring.RingRows) * ring.RowBytes;
    const std::uint8_t* above = row % 2 ? ring.Ring.get() + std::size_t((row - 1) % ring.RingRows) * ring.RowBytes
                                        : below;
    ShrinkRows(above, below, FGeometry.Width(level), Acquire(level + 1, row / 2));
    RowDone(level + 1);
}

void TPyramidWriter::SubmitBand(std::uint32_t level)
{
    TLevel& ring = FLevels[level];
    const std::uint32_t band = ring.NextBand++;
    ring.Bands.push_back({FGeometry.BandStart(level, band), 0});
    for (std::uint32_t column = 0; column < FGeometry.Columns(level); ++column) {
        const TTileRect rect = FGeometry.Tile(level, column, band);
        std::string path = FGeometry.TilePath(FName, level, column, band, FSuffix);
        // Two scales of a IIIF pyramid name the same 1 x 1 tile alike (the
        // same pixel): it is written once.
        if (FGeometry.Layout() == TPyramidLayout::Iiif && rect.Width() == 1 && rect.Height() == 1 &&
            !FOnePixelTiles.insert(path).second)
            continue;
        ++ring.Bands.back().TilesLeft;
        FPool.Submit({std::move(path), ring.Ring.get(), ring.RowBytes, ring.RingRows, rect.X0, rect.Y0,
                      rect.Width(), rect.Height(), level, band});
    }
}

void TPyramidWriter::Write(std::vector<TEncodedTile> tiles)
{
    for (TEncodedTile& tile : tiles) {
        if (!tile.Error.empty())
            throw TFileError("Unable to write to file \"" + FFolder + tile.Job.Path + "\": " + tile.Error);
        FSink.AddFile(tile.Job.Path, tile.Bytes);
        FPool.Recycle(std::move(tile.Bytes));
        TLevel& ring = FLevels[tile.Job.Level];
        --ring.Bands[tile.Job.Band - ring.FirstBand].TilesLeft;
    }
}

void TPyramidWriter::WriteFinished()
{
    Write(FPool.Take(false));
}

void TPyramidWriter::Finish()
{
    while (FPool.Outstanding() > 0) Write(FPool.Take(true));
}
