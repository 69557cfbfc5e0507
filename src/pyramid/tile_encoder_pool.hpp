#pragma once

#include "pyramid/pyramid_options.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One tile to encode: a rectangle of a level's ring of rows (row y of the
// level lies at Ring + (y mod RingRows) x RowBytes), 8-bit RGB.
struct TTileEncodeJob {
    std::string Path;  // in the pyramid's sink
    const std::uint8_t* Ring = nullptr;
    std::size_t RowBytes = 0;
    std::uint32_t RingRows = 0;
    std::uint32_t X0 = 0, Y0 = 0, Width = 0, Height = 0;
    std::uint32_t Level = 0;  // for the writer's book-keeping
    std::uint32_t Band = 0;
};

struct TEncodedTile {
    TTileEncodeJob Job;
    std::vector<std::uint8_t> Bytes;
    std::string Error;  // the encoder's complaint; Bytes are then empty
};

// Worker threads that encode tiles and nothing else: the jobs come from the
// operation's thread and the encoded files go back to it, which writes
// them. The rows a job points at must stay as they are until its tile is
// taken back. Destroying the pool drops the jobs not begun and waits for
// those under way.
class TTileEncoderPool {
public:
    TTileEncoderPool(TTileSuffix suffix, int quality, unsigned threads);
    ~TTileEncoderPool();
    TTileEncoderPool(const TTileEncoderPool&) = delete;
    TTileEncoderPool& operator=(const TTileEncoderPool&) = delete;

    void Submit(TTileEncodeJob job);
    // The tiles encoded since the last call; with `wait`, at least one when
    // any is outstanding.
    std::vector<TEncodedTile> Take(bool wait);
    // A written tile's buffer, kept for another tile.
    void Recycle(std::vector<std::uint8_t>&& bytes);
    std::size_t Outstanding() const { return FOutstanding; }

private:
    void Work();
    void Encode(const TTileEncodeJob& job, std::vector<const std::uint8_t*>& rows, std::vector<std::uint8_t>& out) const;

    TTileSuffix FSuffix;
    int FQuality;
    std::mutex FGuard;
    std::condition_variable FJobReady;
    std::condition_variable FTileDone;
    std::deque<TTileEncodeJob> FJobs;
    std::vector<TEncodedTile> FDone;
    std::vector<std::vector<std::uint8_t>> FSpare;
    std::size_t FOutstanding = 0;  // submitted, not yet taken (operation's thread only)
    bool FQuit = false;
    std::vector<std::thread> FThreads;
};
