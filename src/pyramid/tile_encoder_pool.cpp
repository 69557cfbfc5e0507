#include "pyramid/tile_encoder_pool.hpp"

#include "pyramid/tile_stream.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <exception>
#include <map>
#include <memory>
#include <utility>

unsigned EncoderThreads()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

TTileEncoderPool::TTileEncoderPool(const TPyramidGeometry& geometry, TTileSuffix suffix, int quality,
                                   unsigned threads, TSpillFile& spill)
    : FGeometry(geometry), FSuffix(suffix), FQuality(quality), FWay(ChooseTileWay(geometry, suffix)), FSpill(spill),
      FQueues(std::max(1u, threads))
{
    try {
        for (unsigned worker = 0; worker < FQueues.size(); ++worker)
            FThreads.emplace_back([this, worker] { Work(worker); });
    } catch (const std::system_error&) {
        // No room for another thread's stack: those made stop, and it is
        // told as running out of memory.
        {
            const std::lock_guard lock(FGuard);
            FQuit = true;
        }
        FBandReady.notify_all();
        for (std::thread& thread : FThreads) thread.join();
        throw std::bad_alloc();
    }
}

TTileEncoderPool::~TTileEncoderPool()
{
    {
        const std::lock_guard lock(FGuard);
        FQuit = true;
        for (auto& queue : FQueues) queue.clear();
    }
    FBandReady.notify_all();
    FTilesTaken.notify_all();
    for (std::thread& thread : FThreads) thread.join();
}

void TTileEncoderPool::Submit(const TRowBand& band)
{
    {
        const std::lock_guard lock(FGuard);
        for (auto& queue : FQueues) queue.push_back(band);
        FUsers.emplace_back(band.Pixels, unsigned(FQueues.size()));
    }
    ++FBandsOutstanding;
    FBandReady.notify_all();
}

TTileEncoderPool::TDone TTileEncoderPool::Take(bool wait)
{
    std::unique_lock lock(FGuard);
    if (wait && FBandsOutstanding > 0)
        FSomethingDone.wait(lock, [this] { return !FDone.Tiles.empty() || !FDone.Bands.empty(); });
    TDone done = std::move(FDone);
    FDone = {};
    FBandsOutstanding -= done.Bands.size();
    lock.unlock();
    FTilesTaken.notify_all();
    return done;
}

namespace {

// Finished tiles a worker hands over at once, and that may wait for the
// operation's thread: 1 x 1 JPEG files take about 700 bytes each.
constexpr std::size_t HandOverTiles = 256;
constexpr std::size_t MostTilesWaiting = 16384;

// One worker's tiles of one tile row of a level: gathered whole, each in a
// slot of its own (so its rows follow each other, ready for the encoder),
// or streamed.
struct TTileRowWork {
    std::size_t SlotBytes = 0;
    std::vector<std::uint8_t> Pixels;
    std::vector<std::unique_ptr<TTileStream>> Streams;
};

} // namespace

void TTileEncoderPool::Work(unsigned worker)
{
    const unsigned workers = unsigned(FQueues.size());
    // This worker's tile rows under way, by level and tile row.
    std::map<std::pair<std::uint32_t, std::uint32_t>, TTileRowWork> tileRows;
    std::vector<const std::uint8_t*> rows;
    std::vector<TEncodedTile> finished;
    for (;;) {
        TRowBand band;
        {
            std::unique_lock lock(FGuard);
            FBandReady.wait(lock, [&] { return FQuit || !FQueues[worker].empty(); });
            if (FQuit) return;
            band = FQueues[worker].front();
            FQueues[worker].pop_front();
        }
        const std::uint32_t bandEnd = band.FirstRow + band.Rows;
        // The tile rows this band reaches: with overlap, a row may belong to
        // several of them.
        const std::uint32_t tileSize = FGeometry.TileSize();
        const std::uint32_t columns = FGeometry.Columns(band.Level);
        for (std::uint32_t tileRow = FGeometry.FirstTileRowAt(band.FirstRow); tileRow < FGeometry.Rows(band.Level);
             ++tileRow) {
            const std::uint32_t start = FGeometry.BandStart(band.Level, tileRow);
            const std::uint32_t end = FGeometry.BandEnd(band.Level, tileRow);
            if (start >= bandEnd) break;
            if (end <= band.FirstRow) continue;
            const std::uint32_t from = std::max(start, band.FirstRow);
            const std::uint32_t to = std::min(end, bandEnd);
            const auto key = std::make_pair(band.Level, tileRow);
            auto work = tileRows.find(key);
            std::uint32_t column = worker;
            try {
                if (work == tileRows.end()) {
                    // A tile row whose encoding failed earlier gets no more rows.
                    if (from != start) continue;
                    work = tileRows.emplace(key, TTileRowWork{}).first;
                    if (FWay.Gather) {
                        const TTileRect first = FGeometry.Tile(band.Level, 0, tileRow);
                        const std::size_t widest = std::min<std::size_t>(
                            FGeometry.Width(band.Level), std::size_t(tileSize) + 2 * FGeometry.Overlap());
                        work->second.SlotBytes = widest * 3 * first.Height();
                        const std::size_t mine = worker < columns ? (columns - worker + workers - 1) / workers : 0;
                        work->second.Pixels.resize(mine * work->second.SlotBytes);
                    }
                }
                TTileRowWork& tiles = work->second;
                for (std::size_t index = 0; column < columns; column += workers, ++index) {
                    const TTileRect rect = FGeometry.Tile(band.Level, column, tileRow);
                    const std::size_t tileRowBytes = std::size_t(rect.Width()) * 3;
                    const auto source = [&](std::uint32_t y) {
                        return band.Pixels + std::size_t(y - band.FirstRow) * band.RowBytes + std::size_t(rect.X0) * 3;
                    };
                    if (FWay.Gather) {
                        std::uint8_t* slot = tiles.Pixels.data() + index * tiles.SlotBytes;
                        for (std::uint32_t y = from; y < to; ++y)
                            std::memcpy(slot + std::size_t(y - start) * tileRowBytes, source(y), tileRowBytes);
                        continue;
                    }
                    if (index == tiles.Streams.size())
                        tiles.Streams.push_back(StartTileStream(FSuffix, FQuality, rect.Width(), rect.Height(),
                                                                FWay.PngWindowBits, &FSpill));
                    rows.resize(to - from);
                    for (std::uint32_t y = from; y < to; ++y) rows[y - from] = source(y);
                    tiles.Streams[index]->AddRows(rows.data(), to - from);
                }
                if (to == end) {
                    column = worker;
                    for (std::size_t index = 0; column < columns; column += workers, ++index) {
                        if (finished.size() >= HandOverTiles) HandOver(finished);
                        const TTileRect rect = FGeometry.Tile(band.Level, column, tileRow);
                        finished.push_back({band.Level, column, tileRow,
                                            FWay.Gather ? EncodeTile(FSuffix, FQuality,
                                                                     tiles.Pixels.data() + index * tiles.SlotBytes,
                                                                     rect.Width(), rect.Height(),
                                                                     std::size_t(rect.Width()) * 3, &FSpill)
                                                        : tiles.Streams[index]->Finish(),
                                            {}});
                    }
                    tileRows.erase(work);
                }
            } catch (const std::exception& error) {
                const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
                finished.push_back({band.Level, std::min(column, columns - 1), tileRow, {},
                                    memory ? "not enough memory to encode it" : error.what()});
                if (work != tileRows.end()) tileRows.erase(work);
            }
        }
        HandOver(finished);
        {
            const std::lock_guard lock(FGuard);
            const auto users = std::find_if(FUsers.begin(), FUsers.end(),
                                            [&](const auto& entry) { return entry.first == band.Pixels; });
            if (--users->second == 0) {
                FDone.Bands.push_back(band.Pixels);
                FUsers.erase(users);
            }
        }
        FSomethingDone.notify_one();
    }
}

// A tile row of small tiles finishes thousands of files at once: they go
// to the operation's thread in runs, and a worker waits while too many are
// still to be written.
void TTileEncoderPool::HandOver(std::vector<TEncodedTile>& finished)
{
    if (finished.empty()) return;
    {
        std::unique_lock lock(FGuard);
        FTilesTaken.wait(lock, [this] { return FQuit || FDone.Tiles.size() < MostTilesWaiting; });
        for (TEncodedTile& tile : finished) FDone.Tiles.push_back(std::move(tile));
    }
    finished.clear();
    FSomethingDone.notify_one();
}
