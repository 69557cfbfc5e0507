#include "pyramid/pyramid_writer.hpp"

#include "core/errors.hpp"
#include "pyramid/iiif_full_images.hpp"
#include "pyramid/shrink_rows.hpp"

#include <algorithm>
#include <new>

namespace {

// Bands a level may have: one being filled, the rest with the workers, so
// that they encode on while the next block of the image is read: at least
// 4, or as many as 8 MiB of the top level's rows take (each next level
// fills its bands half as fast, so half as many bytes of it), but no more
// than 64: the bands a narrow image hands over are looked up among those
// out, and thousands of them would make each hand-over slow.
constexpr std::size_t MostBandsPerLevel = 64;
constexpr std::size_t TopLevelBandBytes = 8 << 20;

} // namespace

TPyramidWriter::TPyramidWriter(const TPyramidGeometry& geometry, std::string folder, std::string name,
                               TTileSuffix suffix, int quality, TPyramidSink& sink, unsigned groups,
                               const std::string& outputPath, TIccProfileRef profile)
    : FGeometry(geometry), FFolder(std::move(folder)), FName(std::move(name)), FSuffix(suffix), FSink(sink),
      FLevels(geometry.Levels()), FTilesDone(geometry.Levels()),
      FSpill(FFolder, HeldTileBytesBudget(), outputPath.empty() ? FFolder + FName : outputPath),
      FPool(geometry, suffix, quality, ColumnGroups(geometry, groups), FSpill, std::move(profile))
{
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level) {
        const TLevelBands bands = ChooseLevelBands(geometry, suffix, level);
        FLevels[level].RowBytes = std::size_t(geometry.Width(level)) * geometry.Samples();
        FLevels[level].BandRows = bands.Rows;
        FLevels[level].SharedRowsTogether = bands.SharedRowsTogether;
        const std::size_t bandBytes = FLevels[level].RowBytes * FLevels[level].BandRows;
        const std::size_t levelBytes = TopLevelBandBytes >> std::min(level, 30u);
        FLevels[level].MostBands = std::clamp(levelBytes / bandBytes, LeastBandsPerLevel, MostBandsPerLevel);
    }
}

std::size_t TPyramidWriter::BandBytes() const
{
    std::size_t bytes = 0;
    for (std::uint32_t level = 0; level < FLevels.size(); ++level) {
        const TLevel& band = FLevels[level];
        bytes += band.MostBands * band.RowBytes * std::min(band.BandRows, FGeometry.Height(level));
    }
    return bytes;
}

// Where row Rows of `level` goes: in the band being filled, or a new one,
// once the workers have handed one back when the level has all its bands
// out.
std::uint8_t* TPyramidWriter::Acquire(std::uint32_t level)
{
    TLevel& band = FLevels[level];
    if (!band.Band) {
        while (band.Free.empty() && band.Buffers.size() == band.MostBands) Take(true);
        if (band.Free.empty()) {
            const std::size_t rows = std::min(band.BandRows, FGeometry.Height(level));
            band.Buffers.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(rows * band.RowBytes));
            band.Free.push_back(band.Buffers.back().get());
        }
        band.Band = band.Free.back();
        band.Free.pop_back();
        band.BandStart = band.Rows;
    }
    return band.Band + std::size_t(band.Rows - band.BandStart) * band.RowBytes;
}

void TPyramidWriter::RowDone(std::uint32_t level)
{
    TLevel& band = FLevels[level];
    const std::uint32_t row = band.Rows++;
    const bool last = band.Rows == FGeometry.Height(level);
    // A pair of rows makes a row of the next level; an odd last row pairs
    // with itself.
    if (level + 1 < FGeometry.Levels() && (row % 2 == 1 || last)) {
        const std::uint8_t* below = band.Band + std::size_t(row - band.BandStart) * band.RowBytes;
        const std::uint8_t* above = row % 2 ? below - band.RowBytes : below;
        ShrinkRows(above, below, FGeometry.Width(level), Acquire(level + 1), FGeometry.Samples());
        RowDone(level + 1);
    }
    // With the shared rows together, the next band begins at the even row
    // at or before the next tile row's first.
    const std::uint64_t toTileRow = std::uint64_t(band.Rows) + FGeometry.Overlap();
    const bool tileRowNext = band.SharedRowsTogether && band.Rows % 2 == 0 &&
                             (toTileRow % FGeometry.TileSize() == 0 || (toTileRow + 1) % FGeometry.TileSize() == 0);
    if (band.Rows - band.BandStart == band.BandRows || last || tileRowNext) {
        FPool.Submit({level, band.BandStart, band.Rows - band.BandStart, band.RowBytes, band.Band});
        band.Band = nullptr;
    }
}

// A task's failure comes back as it was thrown; the user is told which
// tile of the output could not be made.
TTileEncoderPool::TDone TPyramidWriter::TakeFromPool(bool wait)
{
    try {
        return FPool.Take(wait);
    } catch (const TOperationError&) {
        throw;
    } catch (const std::exception& error) {
        // The spill file's failure is the output's, told as such.
        if (const std::string fault = FSpill.Fault(); !fault.empty()) throw TFileError(fault);
        const TEncodedTile tile = FPool.FailedTile();
        const std::string why =
            dynamic_cast<const std::bad_alloc*>(&error) ? "not enough memory to encode it" : error.what();
        throw TFileError("Unable to write to file \"" + FFolder +
                         FGeometry.TilePath(FName, tile.Level, tile.Column, tile.Row, FSuffix) + "\": " + why);
    }
}

void TPyramidWriter::Take(bool wait)
{
    TTileEncoderPool::TDone done = TakeFromPool(wait);
    for (const std::uint8_t* pixels : done.Bands) {
        for (TLevel& level : FLevels) {
            const auto owner = std::find_if(level.Buffers.begin(), level.Buffers.end(),
                                            [&](const auto& buffer) { return buffer.get() == pixels; });
            if (owner == level.Buffers.end()) continue;
            level.Free.push_back(owner->get());
            break;
        }
    }
    for (TEncodedTile& tile : done.Tiles) {
        const std::string path = FGeometry.TilePath(FName, tile.Level, tile.Column, tile.Row, FSuffix);
        ++FTilesDone[tile.Level];
        // Two scales of a IIIF pyramid name the same 1 x 1 tile alike (the
        // same pixel): it is written once.
        const TTileRect rect = FGeometry.Tile(tile.Level, tile.Column, tile.Row);
        if (FGeometry.Layout() == TPyramidLayout::Iiif && rect.Width() == 1 && rect.Height() == 1 &&
            !FOnePixelTiles.insert(path).second)
            continue;
        // A spilled tile streams from the spill file to its place, a piece
        // at a time: a large one never lies whole in memory.
        const auto add = [&](const std::string& to) {
            if (!tile.Bytes.Spilled()) {
                std::vector<std::uint8_t> none;
                FSink.AddFile(to, tile.Bytes.View(none));
                return;
            }
            std::uint64_t at = 0;
            FSink.AddFileInPieces(to, tile.Bytes.Size(), [&](std::uint8_t* room, std::size_t asked) {
                const std::size_t got = tile.Bytes.ReadAt(at, room, asked);
                at += got;
                return std::span<const std::uint8_t>(room, got);
            });
        };
        add(path);
        for (const std::string& alias : IiifFullImagePaths(FGeometry, FName, tile.Level, tile.Column, tile.Row, FSuffix))
            add(alias);
        tile.Bytes = {};
    }
}

void TPyramidWriter::WriteFinished()
{
    Take(false);
}

void TPyramidWriter::Finish()
{
    while (FPool.BandsOutstanding() > 0) Take(true);
    Take(false);
}

std::string TPyramidWriter::MissingTiles() const
{
    for (std::uint32_t level = 0; level < FGeometry.Levels(); ++level)
        if (FTilesDone[level] != FGeometry.Tiles(level))
            return std::to_string(FTilesDone[level]) + " of the " + std::to_string(FGeometry.Tiles(level)) +
                   " tiles at " + (level ? "1/" + std::to_string(std::uint64_t(1) << level) : "full") +
                   " size were written";
    return "";
}
