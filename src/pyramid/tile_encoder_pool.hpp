#pragma once

#include "core/spill_file.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/tile_memory.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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
    std::string Error;  // the encoder's complaint; Bytes are then empty
};

// The workers a pool has: one for each core.
unsigned EncoderThreads();

// Worker threads that encode tiles and nothing else. The operation's thread
// hands over the rows of each level in order, band after band; every worker
// sees every band and feeds the rows to the tiles of its own columns (one
// column in every `threads`), which gather their pixels or are encoded as
// the rows come, whichever holds less (TTileWay). A tile
// whose last row has come goes back to the operation's thread, which
// writes it, as does each band once every worker is done with it. Destroying
// the pool drops the bands not begun and waits for those under way.
class TTileEncoderPool {
public:
    // The tiles' bytes go to `spill` past its budget.
    TTileEncoderPool(const TPyramidGeometry& geometry, TTileSuffix suffix, int quality, unsigned threads,
                     TSpillFile& spill);
    ~TTileEncoderPool();
    TTileEncoderPool(const TTileEncoderPool&) = delete;
    TTileEncoderPool& operator=(const TTileEncoderPool&) = delete;

    // The band's rows must stay as they are until it comes back from Take().
    void Submit(const TRowBand& band);

    struct TDone {
        std::vector<TEncodedTile> Tiles;
        std::vector<const std::uint8_t*> Bands;  // the Pixels of the bands no worker needs any more
    };
    // What was finished since the last call; with `wait`, at least one band
    // or tile when any band is outstanding.
    TDone Take(bool wait);
    std::size_t BandsOutstanding() const { return FBandsOutstanding; }

private:
    void Work(unsigned worker);
    void HandOver(std::vector<TEncodedTile>& finished);

    const TPyramidGeometry& FGeometry;
    TTileSuffix FSuffix;
    int FQuality;
    TTileWay FWay;
    TSpillFile& FSpill;
    std::mutex FGuard;
    std::condition_variable FBandReady;
    std::condition_variable FSomethingDone;
    std::condition_variable FTilesTaken;
    std::vector<std::deque<TRowBand>> FQueues;  // one for each worker
    std::vector<std::pair<const std::uint8_t*, unsigned>> FUsers;  // bands under way: workers still to finish them
    TDone FDone;
    std::size_t FBandsOutstanding = 0;  // submitted, not yet taken back (operation's thread only)
    bool FQuit = false;
    std::vector<std::thread> FThreads;
};
