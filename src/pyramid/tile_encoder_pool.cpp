/*
 * Turns bands of pixel rows into encoded tiles through a queue of pieces, each a range of one
 * group's columns in one band. Submit cuts and queues the pieces, Release starts them as far as
 * the tile limit allows, Encode runs them on the workers, and Take collects the results and makes
 * room for more. The queue and the two counters have no lock, so Submit and Take belong on one
 * thread; finished tiles, band use counts and the first failure cross threads under FGuard.
 * Unfinished tiles stay in their group's TGroupWork between bands, which relies on a group's
 * pieces running one after another in submission order.
 */
#include "pyramid/tile_encoder_pool.hpp"

#include "pyramid/tile_stream.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

unsigned ColumnGroups(const TPyramidGeometry& geometry, unsigned wanted)
{
    const unsigned groups = wanted ? wanted : TWorkerPool::Shared().Threads();
    // With 8 wanted and 3 columns this gives 3; the outer max keeps it at 1 or more, since the
    // count is later a divisor.
    return std::max(1u, std::min(groups, geometry.Columns(0)));
}

namespace {

// The tiles one task finishes at most, and the finished tiles that may wait
// for the operation's thread: 1 x 1 JPEG files take about 700 bytes each.
constexpr std::size_t TilesPerTask = 256;
// Compared with FTilesPromised, which also counts the tiles of tasks still running, not only
// finished ones.
constexpr std::size_t MostTilesWaiting = 16384;

// A group's tiles of one tile row of a level: gathered whole, each in a
// slot of its own (so its rows follow each other, ready for the encoder),
// or streamed.
struct TTileRowWork {
    // The same for every slot, so a tile's slot begins at index * SlotBytes even where an edge
    // tile is narrower.
    std::size_t SlotBytes = 0;
    std::vector<std::uint8_t> Pixels;
    // By index within the group; null before a tile's first rows come and again once it is
    // finished.
    std::vector<std::unique_ptr<TTileStream>> Streams;
};

} // namespace

// What a column group keeps from one band to the next: its tile rows under
// way, by level and tile row.
struct TTileEncoderPool::TGroupWork {
    std::map<std::pair<std::uint32_t, std::uint32_t>, TTileRowWork> TileRows;
    // Scratch row pointers for AddRows, kept to reuse their memory; sharing them is possible
    // because a group's tasks do not overlap.
    std::vector<const std::uint8_t*> Rows;
};

// The geometry and the spill file are held by reference and must outlive the pool. The tile way is
// chosen once, so all tasks agree on gathering or streaming.
TTileEncoderPool::TTileEncoderPool(const TPyramidGeometry& geometry, TTileSuffix suffix, int quality,
                                   unsigned groups, TSpillFile& spill, TIccProfileRef profile)
    : FGeometry(geometry), FSuffix(suffix), FQuality(quality), FProfile(std::move(profile)), FWay(ChooseTileWay(geometry, suffix)), FSpill(spill),
      FGroups(std::max(1u, groups))
{
    for (unsigned group = 0; group < FGroups; ++group) FWork.push_back(std::make_unique<TGroupWork>());
}

// Defined here, where TGroupWork is complete, as the unique_ptr members need.
TTileEncoderPool::~TTileEncoderPool() = default;

std::uint32_t TTileEncoderPool::GroupColumns(std::uint32_t level, unsigned group) const
{
    const std::uint32_t columns = FGeometry.Columns(level);
    // Rounds (columns - group) / FGroups up: 10 columns in 4 groups give 3, 3, 2 and 2. The test
    // keeps the unsigned subtraction from wrapping on small levels with fewer columns than groups.
    return group < columns ? (columns - group + FGroups - 1) / FGroups : 0;
}

std::uint32_t TTileEncoderPool::TileRowsEndingIn(const TRowBand& band) const
{
    const std::uint32_t bandEnd = band.FirstRow + band.Rows;
    std::uint32_t count = 0;
    for (std::uint32_t tileRow = FGeometry.FirstTileRowAt(band.FirstRow); tileRow < FGeometry.Rows(band.Level);
         ++tileRow) {
        if (FGeometry.BandStart(band.Level, tileRow) >= bandEnd) break;
        const std::uint32_t end = FGeometry.BandEnd(band.Level, tileRow);
        // A tile row ending at 256 counts for the band of rows 192 to 255, but not for the one
        // that begins at 256, so each ending is counted in one band only.
        if (end > band.FirstRow && end <= bandEnd) ++count;
    }
    return count;
}

void TTileEncoderPool::Submit(const TRowBand& band)
{
    const std::uint32_t ending = TileRowsEndingIn(band);
    std::size_t pieces = 0;
    for (unsigned group = 0; group < FGroups; ++group) {
        const std::uint32_t mine = GroupColumns(band.Level, group);
        // With 3 tile rows ending, a piece takes 256 / 3 = 85 columns. Past 256 endings the
        // division gives 0, and the max keeps the loop moving. A band that ends no tile row needs
        // no cutting.
        const std::uint32_t step = ending ? std::uint32_t(std::max<std::size_t>(1, TilesPerTask / ending)) : mine;
        for (std::uint32_t first = 0; first < mine; first += step, ++pieces) {
            const std::uint32_t end = std::min(mine, first + step);
            // The tile count must equal what Encode will finish, because Take subtracts the tiles
            // it really receives from the same total.
            FHeld.push_back({band, group, first, end, std::size_t(ending) * (end - first)});
        }
    }
    {
        // Entered before any piece is released, since a task may end at once and looks its band up
        // here. The Pixels pointer identifies the band, so two outstanding bands must not share
        // one.
        const std::lock_guard lock(FGuard);
        FUsers.emplace_back(band.Pixels, pieces);
    }
    ++FBandsOutstanding;
    Release();
}

// Gives the held tasks to the pool, in order, while the tiles they finish
// fit beside those not yet taken; one at least when none is under way.
void TTileEncoderPool::Release()
{
    while (!FHeld.empty()) {
        const TPiece& piece = FHeld.front();
        // A piece that does not fit also stops those behind it, which keeps each group's bands in
        // order. With 16200 promised, a piece of 256 waits, as 16456 is over the limit.
        if (FTilesPromised > 0 && FTilesPromised + piece.Tiles > MostTilesWaiting) return;
        FTilesPromised += piece.Tiles;
        // The task captures a copy of the piece, as the reference dies with pop_front.
        FTasks.Run([this, piece] { Encode(piece); }, piece.Group);
        FHeld.pop_front();
    }
}

TTileEncoderPool::TDone TTileEncoderPool::Take(bool wait)
{
    TDone done;
    for (;;) {
        {
            const std::lock_guard lock(FGuard);
            // Waiting cannot stall on held pieces: Release leaves some only while tiles are
            // promised, and those tiles are either being made or already in FDone.
            if (!wait || FBandsOutstanding == 0 || !FDone.Tiles.empty() || !FDone.Bands.empty()) {
                done = std::move(FDone);
                FDone = {};
                break;
            }
        }
        FTasks.WaitForProgress();
    }
    // Comes before the counters change, so a call that throws releases no further pieces.
    FTasks.RethrowFailure();
    FBandsOutstanding -= done.Bands.size();
    FTilesPromised -= done.Tiles.size();
    Release();
    return done;
}

TEncodedTile TTileEncoderPool::FailedTile() const
{
    const std::lock_guard lock(FGuard);
    return {FFailed.Level, FFailed.Column, FFailed.Row, {}};
}

void TTileEncoderPool::Encode(const TPiece& piece)
{
    const TRowBand& band = piece.Band;
    TGroupWork& group = *FWork[piece.Group];
    const std::uint32_t bandEnd = band.FirstRow + band.Rows;
    const std::uint32_t tileSize = FGeometry.TileSize();
    const std::uint32_t samples = FGeometry.Samples();
    // The columns of the whole group, not of this piece: it sizes the shared storage and tells
    // which piece is last.
    const std::uint32_t mine = GroupColumns(band.Level, piece.Group);
    std::vector<TEncodedTile> finished;
    finished.reserve(piece.Tiles);
    // Follows the tile being made so that the handler can name it. Index 2 of group 1 among 4
    // groups is column 1 + 2 * 4 = 9.
    TEncodedTile at{band.Level, piece.Group + piece.FirstIndex * FGroups, FGeometry.FirstTileRowAt(band.FirstRow), {}};
    try {
        if (BeforeEachTask) BeforeEachTask(band, piece.Group);
        // The tile rows this band reaches: with overlap, a row may belong to
        // several of them.
        for (std::uint32_t tileRow = FGeometry.FirstTileRowAt(band.FirstRow); tileRow < FGeometry.Rows(band.Level);
             ++tileRow) {
            const std::uint32_t start = FGeometry.BandStart(band.Level, tileRow);
            const std::uint32_t end = FGeometry.BandEnd(band.Level, tileRow);
            if (start >= bandEnd) break;
            if (end <= band.FirstRow) continue;
            const std::uint32_t from = std::max(start, band.FirstRow);
            const std::uint32_t to = std::min(end, bandEnd);
            at.Row = tileRow;
            const auto key = std::make_pair(band.Level, tileRow);
            auto work = group.TileRows.find(key);
            // The first piece to reach a tile row makes room for all the group's columns, since
            // later pieces index the same storage.
            if (work == group.TileRows.end()) {
                work = group.TileRows.emplace(key, TTileRowWork{}).first;
                if (FWay.Gather) {
                    const TTileRect first = FGeometry.Tile(band.Level, 0, tileRow);
                    // An inner tile has overlap on both sides: size 254 with overlap 1 needs 256
                    // pixels, but never more than the level's width.
                    const std::size_t widest = std::min<std::size_t>(
                        FGeometry.Width(band.Level), std::size_t(tileSize) + 2 * FGeometry.Overlap());
                    work->second.SlotBytes = widest * samples * first.Height();
                    work->second.Pixels.resize(mine * work->second.SlotBytes);
                } else {
                    work->second.Streams.resize(mine);
                }
            }
            TTileRowWork& tiles = work->second;
            for (std::uint32_t index = piece.FirstIndex; index < piece.EndIndex; ++index) {
                const std::uint32_t column = piece.Group + index * FGroups;
                at.Column = column;
                const TTileRect rect = FGeometry.Tile(band.Level, column, tileRow);
                const std::size_t tileRowBytes = std::size_t(rect.Width()) * samples;
                // Valid only for rows inside the band, as y is counted from its first row.
                const auto source = [&](std::uint32_t y) {
                    return band.Pixels + std::size_t(y - band.FirstRow) * band.RowBytes + std::size_t(rect.X0) * samples;
                };
                if (FWay.Gather) {
                    // Rows are packed at the tile's own width and placed by their distance from
                    // the tile row's start, so successive bands fill the slot without gaps.
                    std::uint8_t* slot = tiles.Pixels.data() + index * tiles.SlotBytes;
                    for (std::uint32_t y = from; y < to; ++y)
                        std::memcpy(slot + std::size_t(y - start) * tileRowBytes, source(y), tileRowBytes);
                    if (to == end)
                        finished.push_back({band.Level, column, tileRow,
                                            EncodeTile(FSuffix, FQuality, slot, rect.Width(), rect.Height(),
                                                       tileRowBytes, &FSpill, samples, FProfile.get())});
                    continue;
                }
                std::unique_ptr<TTileStream>& stream = tiles.Streams[index];
                if (!stream)
                    stream = StartTileStream(FSuffix, FQuality, rect.Width(), rect.Height(), FWay.PngWindowBits, &FSpill,
                                             samples, FProfile.get());
                group.Rows.resize(to - from);
                for (std::uint32_t y = from; y < to; ++y) group.Rows[y - from] = source(y);
                stream->AddRows(group.Rows.data(), to - from);
                if (to == end) {
                    finished.push_back({band.Level, column, tileRow, stream->Finish()});
                    // Frees the encoder now rather than when the group's last piece erases the
                    // tile row.
                    stream.reset();
                }
            }
            // The band's last task for this tile row lets it go.
            if (to == end && piece.EndIndex == mine) group.TileRows.erase(work);
        }
    } catch (...) {
        const std::lock_guard lock(FGuard);
        // Later failures leave the first tile's position in place. The rethrow skips the block
        // below, so a failed piece publishes no tiles.
        if (!FFailedSeen) FFailed = std::move(at);
        FFailedSeen = true;
        throw;
    }
    {
        // Tiles and use count change under one lock, so a band is never handed back before the
        // tiles it finished.
        const std::lock_guard lock(FGuard);
        for (TEncodedTile& tile : finished) FDone.Tiles.push_back(std::move(tile));
        const auto users = std::find_if(FUsers.begin(), FUsers.end(),
                                        [&](const auto& entry) { return entry.first == band.Pixels; });
        if (--users->second == 0) {
            FDone.Bands.push_back(band.Pixels);
            FUsers.erase(users);
        }
    }
}
