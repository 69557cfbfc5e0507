#include "pyramid/tile_encoder_pool.hpp"

#include "codec/jpeg_encoder.hpp"
#include "codec/png_encoder.hpp"
#include "codec/webp_encoder.hpp"

#include <algorithm>
#include <exception>

TTileEncoderPool::TTileEncoderPool(TTileSuffix suffix, int quality, unsigned threads)
    : FSuffix(suffix), FQuality(quality)
{
    for (unsigned i = 0; i < std::max(1u, threads); ++i) FThreads.emplace_back([this] { Work(); });
}

TTileEncoderPool::~TTileEncoderPool()
{
    {
        const std::lock_guard lock(FGuard);
        FQuit = true;
        FJobs.clear();
    }
    FJobReady.notify_all();
    for (std::thread& thread : FThreads) thread.join();
}

void TTileEncoderPool::Submit(TTileEncodeJob job)
{
    {
        const std::lock_guard lock(FGuard);
        FJobs.push_back(std::move(job));
    }
    ++FOutstanding;
    FJobReady.notify_one();
}

std::vector<TEncodedTile> TTileEncoderPool::Take(bool wait)
{
    std::unique_lock lock(FGuard);
    if (wait && FOutstanding > 0) FTileDone.wait(lock, [this] { return !FDone.empty(); });
    std::vector<TEncodedTile> done;
    done.swap(FDone);
    FOutstanding -= done.size();
    return done;
}

void TTileEncoderPool::Recycle(std::vector<std::uint8_t>&& bytes)
{
    const std::lock_guard lock(FGuard);
    // As many as there are threads and tiles in flight to the writer.
    if (FSpare.size() < 4 * FThreads.size()) FSpare.push_back(std::move(bytes));
}

void TTileEncoderPool::Encode(const TTileEncodeJob& job, std::vector<const std::uint8_t*>& rows,
                              std::vector<std::uint8_t>& out) const
{
    rows.resize(job.Height);
    for (std::uint32_t i = 0; i < job.Height; ++i)
        rows[i] = job.Ring + std::size_t((job.Y0 + i) % job.RingRows) * job.RowBytes + std::size_t(job.X0) * 3;
    switch (FSuffix) {
    case TTileSuffix::Jpg: EncodeJpeg(rows.data(), job.Width, job.Height, FQuality, out); return;
    case TTileSuffix::Png: out = EncodePng(rows.data(), job.Width, job.Height, 3); return;
    case TTileSuffix::Webp: {
        // The WebP encoder takes one block of pixels.
        std::vector<std::uint8_t> tile(std::size_t(job.Width) * 3 * job.Height);
        for (std::uint32_t i = 0; i < job.Height; ++i)
            std::copy_n(rows[i], std::size_t(job.Width) * 3, tile.data() + std::size_t(i) * job.Width * 3);
        out = EncodeWebp(tile.data(), job.Width, job.Height, std::size_t(job.Width) * 3, FQuality);
        return;
    }
    }
}

void TTileEncoderPool::Work()
{
    std::vector<const std::uint8_t*> rows;
    for (;;) {
        TEncodedTile tile;
        {
            std::unique_lock lock(FGuard);
            FJobReady.wait(lock, [this] { return FQuit || !FJobs.empty(); });
            if (FQuit) return;
            tile.Job = std::move(FJobs.front());
            FJobs.pop_front();
            if (!FSpare.empty()) {
                tile.Bytes = std::move(FSpare.back());
                FSpare.pop_back();
            }
        }
        try {
            Encode(tile.Job, rows, tile.Bytes);
        } catch (const std::exception& error) {
            tile.Bytes.clear();
            tile.Error = error.what();
        }
        {
            const std::lock_guard lock(FGuard);
            FDone.push_back(std::move(tile));
        }
        FTileDone.notify_one();
    }
}
