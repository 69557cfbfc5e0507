#pragma once

#include "core/worker_pool.hpp"
#include "kro/kro_image_source.hpp"
#include "preview/overview_rows.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Makes rows of an overview on the worker pool alongside the thread that
// owns it: converting and summing the rows read is most of a preview's
// work, and rows need nothing from each other. Several workers (up to two,
// no more than the pool has; one where a read decodes a band whole) and the owner each take the next row none has
// taken yet, the workers at most a few rows ahead of the owner's (the owner
// too makes a later row rather than wait for one a worker has under way),
// so when one is held up (by the disk, or by other programs on the
// processors) the others go on. A worker's share is one pool task at a
// time: it makes the next free rows (a few) and queues itself again while
// rows are wanted within the lead; when they are that far ahead, the owner
// queues them again as it moves on. No worker waits for another or for the
// owner. Each worker reads through a source of its own on the same file,
// and every row goes back to the owner in order, the same pixels whoever
// made it; a row that failed goes back as its failure, and no worker takes
// a row after it.
class TOverviewWorkers {
public:
    // Starts on the rows of a `width` x `height` overview of `source`'s
    // image. Throws TFileError when the file cannot be opened again even
    // once (TImageSource::OpenAnother); a later handle that fails only
    // means fewer workers.
    TOverviewWorkers(const TImageSource& source, std::uint32_t width, std::uint32_t height);
    // Stops after the rows under way: a stop waits for one row a worker.
    ~TOverviewWorkers();
    TOverviewWorkers(const TOverviewWorkers&) = delete;
    TOverviewWorkers& operator=(const TOverviewWorkers&) = delete;

    // For the owner, rows in order: writes output row `y` at `out`, made by
    // `ownMaker` on the calling thread when no worker has taken it, else
    // copied from the worker's once made. Throws what making it threw,
    // again when asked again.
    void FillRow(std::uint32_t y, std::uint8_t* out, TOverviewRowMaker& ownMaker);

    std::size_t Workers() const { return FWorkers.size(); }

private:
    struct TMadeRow {
        std::uint32_t Y = 0;
        std::vector<std::uint8_t> Pixels;
        std::exception_ptr Failure;
    };
    struct TWorker {
        TWorker(std::unique_ptr<TImageSource> source, std::uint32_t width, std::uint32_t height)
            : Source(std::move(source)), Maker(*Source, width, height)
        {
        }
        std::unique_ptr<TImageSource> Source;
        TOverviewRowMaker Maker;
        bool Queued = false;  // its task is queued or running
    };
    // A worker's task: a few rows.
    void MakeNextRows(TWorker& worker);
    // Whether a worker may take the next free row; FGuard held.
    bool WorkerWanted() const;
    // Queues the task of each worker that is wanted and not queued or
    // running; FGuard held.
    void StartWorkersLocked();
    // Takes the next free row and makes it with `maker`, unlocked meanwhile.
    TMadeRow MakeFreeRow(std::unique_lock<std::mutex>& lock, TOverviewRowMaker& maker);

    std::uint32_t FHeight;
    std::size_t FRowBytes;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    std::mutex FGuard;  // guards what follows but FTasks, and each worker's Queued
    std::condition_variable FRowMade;
    TAnnounceWindow FAnnounce;
    std::uint32_t FLead;                    // how far ahead of the owner's row workers take rows
    std::uint32_t FNextFree = 0;            // the first row no thread has taken
    std::uint32_t FOwnerAt = 0;             // the row the owner asked for last
    std::optional<std::uint32_t> FOwnRow;   // a row the owner took and has not made yet (it failed)
    std::map<std::uint32_t, TMadeRow> FMade;  // made ahead of the owner's row, not yet taken
    bool FQuit = false;
    bool FFailed = false;  // a row a worker made failed: none takes more
    TTaskGroup FTasks;     // last: its tasks end before anything they use goes
};
