#pragma once

#include "core/icc_profile.hpp"
#include "core/spill_file.hpp"
#include "core/worker_pool.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/tile_memory.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A run of consecutive rows of one level, 8-bit RGB, RowBytes apart.
struct TRowBand {
    std::uint32_t Level = 0;
    std::uint32_t FirstRow = 0;
    std::uint32_t Rows = 0;
    std::size_t RowBytes = 0;
    const std::uint8_t* Pixels = nullptr;
};

struct TEncodedTile {
    std::uint32_t Level = 0, Column = 0, Row = 0;
    TSpillBytes Bytes;  // in memory or in the pyramid's spill file
};

// The column groups that encode the tiles of a pyramid side by side:
// `wanted`, or with 0 one for each worker of the shared pool, and never more
// than the columns of the full-size level.
unsigned ColumnGroups(const TPyramidGeometry& geometry, unsigned wanted);

// Encodes the tiles of a pyramid on the worker pool. The operation's thread
// hands over the rows of each level in order, band after band. The tile
// columns are dealt to column groups (column mod groups); each band is a
// task for each group, run in that group's lane of the pool, so a group sees
// the bands in order and feeds their rows to the tiles of its columns, which
// gather their pixels or are encoded as the rows come, whichever holds less
// (TTileWay). A tile whose last row has come goes back to the operation's
// thread, which writes it, as does each band once every group is done with
// it. No task waits: a band that finishes many small tiles is cut into
// tasks of a few columns each, and tasks are held back on the operation's
// thread while too many finished tiles are still to be taken, so what waits
// stays bounded. A task's failure comes back from Take as it was thrown,
// FailedTile() says where. Destroying the encoder drops the tasks not begun
// and waits for those under way.
class TTileEncoderPool {
public:
    // The tiles' bytes go to `spill` past its budget. With `profile`,
    // every tile embeds it.
    TTileEncoderPool(const TPyramidGeometry& geometry, TTileSuffix suffix, int quality, unsigned groups,
                     TSpillFile& spill, TIccProfileRef profile = nullptr);
    ~TTileEncoderPool();
    TTileEncoderPool(const TTileEncoderPool&) = delete;
    TTileEncoderPool& operator=(const TTileEncoderPool&) = delete;

    // The band's rows must stay as they are until it comes back from Take().
    void Submit(const TRowBand& band);

    struct TDone {
        std::vector<TEncodedTile> Tiles;
        std::vector<const std::uint8_t*> Bands;  // the Pixels of the bands no task needs any more
    };
    // What was finished since the last call; with `wait`, at least one band
    // or tile when any band is outstanding. Throws what a task threw.
    TDone Take(bool wait);
    std::size_t BandsOutstanding() const { return FBandsOutstanding; }
    unsigned Groups() const { return FGroups; }

    // After Take threw a task's failure: the tile (no bytes) being made.
    TEncodedTile FailedTile() const;

    // For tests: called by every task before it begins, with its band and
    // column group.
    static inline std::function<void(const TRowBand& band, unsigned group)> BeforeEachTask;

private:
    struct TGroupWork;
    // The task of a band for some of a group's columns: indexes
    // [FirstIndex, EndIndex) among them.
    struct TPiece {
        TRowBand Band;
        unsigned Group = 0;
        std::uint32_t FirstIndex = 0, EndIndex = 0;
        std::size_t Tiles = 0;  // that it finishes
    };
    void Release();
    void Encode(const TPiece& piece);
    // The tile rows whose last row is in `band`.
    std::uint32_t TileRowsEndingIn(const TRowBand& band) const;
    // The columns of group `group` at `level`.
    std::uint32_t GroupColumns(std::uint32_t level, unsigned group) const;

    const TPyramidGeometry& FGeometry;
    TTileSuffix FSuffix;
    int FQuality;
    TIccProfileRef FProfile;
    TTileWay FWay;
    TSpillFile& FSpill;
    unsigned FGroups;
    std::vector<std::unique_ptr<TGroupWork>> FWork;  // by group: only that group's lane uses it
    // Operation's thread only: tasks not yet given to the pool, the tiles
    // that those given will finish or have finished and not been taken, and
    // the bands submitted and not taken back.
    std::deque<TPiece> FHeld;
    std::size_t FTilesPromised = 0;
    std::size_t FBandsOutstanding = 0;
    mutable std::mutex FGuard;  // guards what follows but FTasks
    std::vector<std::pair<const std::uint8_t*, std::size_t>> FUsers;  // bands under way: tasks still to end
    TDone FDone;
    TEncodedTile FFailed;  // the first task's to fail
    bool FFailedSeen = false;
    TTaskGroup FTasks;  // last: its tasks end before anything they use goes
};
