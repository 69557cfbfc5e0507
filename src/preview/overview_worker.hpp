#pragma once

#include "core/worker_pool.hpp"
#include "kro/kro_image_source.hpp"
#include "preview/overview_rows.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

// Makes rows of an overview on the worker pool alongside the thread that
// owns it: converting and summing the rows read is most of a preview's
// work, and rows need nothing from each other. Each side takes the next
// row none has taken yet, the worker at most a few rows ahead of the
// owner's (the owner too makes a later row rather than wait for one the
// worker has under way), so when one is held up (by the disk, or by other
// programs on the processors) the other goes on. The worker's share is one
// pool task at a time: it makes the next free rows (a few) and queues
// itself again while rows are wanted within its lead; when it is that far ahead, the
// owner queues it again as it moves on. It never waits for the owner. The
// worker reads through a source of its own on the same file, and its rows
// go back to the owner in order; a row that failed goes back as its
// failure, and the worker takes no row after it.
class TOverviewWorker {
public:
    // Starts on the rows of a `width` x `height` overview of `source`'s
    // image. Throws TFileError when the file cannot be opened again
    // (TImageSource::OpenAnother).
    TOverviewWorker(const TImageSource& source, std::uint32_t width, std::uint32_t height);
    // Stops after the row under way: a stop waits for one row at most.
    ~TOverviewWorker();
    TOverviewWorker(const TOverviewWorker&) = delete;
    TOverviewWorker& operator=(const TOverviewWorker&) = delete;

    // For the owner, rows in order: writes output row `y` at `out`, made by
    // `ownMaker` on the calling thread when the worker has not taken it,
    // else copied from the worker once made. Throws what making it threw,
    // again when asked again.
    void FillRow(std::uint32_t y, std::uint8_t* out, TOverviewRowMaker& ownMaker);

private:
    struct TMadeRow {
        std::uint32_t Y = 0;
        std::vector<std::uint8_t> Pixels;
        std::exception_ptr Failure;
    };
    // The worker's task: a few rows.
    void MakeNextRow();
    // Whether the worker may take the next free row; FGuard held.
    bool WorkerWanted() const;
    // Queues the worker's task unless it is queued or running; FGuard held.
    void StartWorkerLocked();
    // Takes the next free row and makes it with `maker`, unlocked meanwhile.
    TMadeRow MakeFreeRow(std::unique_lock<std::mutex>& lock, TOverviewRowMaker& maker);

    std::unique_ptr<TImageSource> FSource;
    TOverviewRowMaker FMaker;
    std::uint32_t FHeight;
    std::size_t FRowBytes;
    std::mutex FGuard;  // guards what follows but FTasks
    std::condition_variable FRowMade;
    TAnnounceWindow FAnnounce;
    std::uint32_t FNextFree = 0;            // the first row neither thread has taken
    std::uint32_t FOwnerAt = 0;             // the row the owner asked for last
    std::optional<std::uint32_t> FOwnRow;   // a row the owner took and has not made yet (it failed)
    std::map<std::uint32_t, TMadeRow> FMade;  // made ahead of the owner's row, not yet taken
    bool FQuit = false;
    bool FWorkerQueued = false;  // its task is queued or running
    bool FWorkerFailed = false;  // a row it made failed: it takes no more
    TTaskGroup FTasks;           // last: its task ends before anything it uses goes
};
