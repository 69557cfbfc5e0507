#include "pyramid/tile_encoder_pool.hpp"

#include "pyramid/tile_stream.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <tuple>

TTileEncoderPool::TTileEncoderPool(const TPyramidGeometry& geometry, TTileSuffix suffix, int quality,
                                   unsigned threads)
    : FGeometry(geometry), FSuffix(suffix), FQuality(quality), FQueues(std::max(1u, threads))
{
    for (unsigned worker = 0; worker < FQueues.size(); ++worker)
        FThreads.emplace_back([this, worker] { Work(worker); });
}

TTileEncoderPool::~TTileEncoderPool()
{
    {
        const std::lock_guard lock(FGuard);
        FQuit = true;
        for (auto& queue : FQueues) queue.clear();
    }
    FBandReady.notify_all();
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
    return done;
}

void TTileEncoderPool::Work(unsigned worker)
{
    const unsigned workers = unsigned(FQueues.size());
    // This worker's tiles under way, by level, tile row and column.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::unique_ptr<TTileStream>> streams;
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
        for (std::uint32_t tileRow = FGeometry.FirstTileRowAt(band.FirstRow); tileRow < FGeometry.Rows(band.Level);
             ++tileRow) {
            const std::uint32_t start = FGeometry.BandStart(band.Level, tileRow);
            const std::uint32_t end = FGeometry.BandEnd(band.Level, tileRow);
            if (start >= bandEnd) break;
            if (end <= band.FirstRow) continue;
            const std::uint32_t from = std::max(start, band.FirstRow);
            const std::uint32_t to = std::min(end, bandEnd);
            for (std::uint32_t column = worker; column < FGeometry.Columns(band.Level); column += workers) {
                const auto key = std::make_tuple(band.Level, tileRow, column);
                const TTileRect rect = FGeometry.Tile(band.Level, column, tileRow);
                auto stream = streams.find(key);
                try {
                    if (stream == streams.end()) {
                        // A tile whose encoder failed earlier gets no more rows.
                        if (from != start) continue;
                        stream = streams.emplace(key, StartTileStream(FSuffix, FQuality, rect.Width(), rect.Height()))
                                     .first;
                    }
                    rows.resize(to - from);
                    for (std::uint32_t y = from; y < to; ++y)
                        rows[y - from] = band.Pixels + std::size_t(y - band.FirstRow) * band.RowBytes +
                                         std::size_t(rect.X0) * 3;
                    stream->second->AddRows(rows.data(), to - from);
                    if (to == end) {
                        finished.push_back({band.Level, column, tileRow, stream->second->Finish(), {}});
                        streams.erase(stream);
                    }
                } catch (const std::exception& error) {
                    finished.push_back({band.Level, column, tileRow, {}, error.what()});
                    if (stream != streams.end()) streams.erase(stream);
                }
            }
        }
        {
            const std::lock_guard lock(FGuard);
            for (TEncodedTile& tile : finished) FDone.Tiles.push_back(std::move(tile));
            const auto users = std::find_if(FUsers.begin(), FUsers.end(),
                                            [&](const auto& entry) { return entry.first == band.Pixels; });
            if (--users->second == 0) {
                FDone.Bands.push_back(band.Pixels);
                FUsers.erase(users);
            }
        }
        finished.clear();
        FSomethingDone.notify_one();
    }
}
