#include "preview/overview_worker.hpp"

#include <algorithm>

namespace {

// How far ahead of the owner's row the worker may take rows: enough to even
// out the two sides' pace, few enough that a stop costs little reading.
constexpr std::uint32_t WorkerLead = 8;
constexpr std::uint32_t RowsPerTask = 4;

} // namespace

TOverviewWorker::TOverviewWorker(const TImageSource& source, std::uint32_t width, std::uint32_t height)
    : FSource(source.OpenAnother()),
      FMaker(*FSource, width, height),
      FHeight(height),
      FRowBytes(std::size_t(width) * RawChannels),
      FAnnounce(FMaker.RowsAhead(), height)
{
    std::lock_guard lock(FGuard);
    StartWorkerLocked();
}

// The task under way ends with its row; a queued one is skipped when the
// group goes.
TOverviewWorker::~TOverviewWorker()
{
    std::lock_guard lock(FGuard);
    FQuit = true;
}

bool TOverviewWorker::WorkerWanted() const
{
    return !FQuit && !FWorkerFailed && FNextFree < FHeight && FNextFree < FOwnerAt + WorkerLead;
}

void TOverviewWorker::StartWorkerLocked()
{
    if (FWorkerQueued || !WorkerWanted()) return;
    FWorkerQueued = true;
    FTasks.Run([this] { MakeNextRow(); });
}

void TOverviewWorker::MakeNextRow()
{
    std::unique_lock lock(FGuard);
    // A few rows a task: short enough to share the workers, long enough that
    // queuing costs little against them.
    for (std::uint32_t made = 0; made < RowsPerTask && WorkerWanted(); ++made) {
        TMadeRow row = MakeFreeRow(lock, FMaker);
        FWorkerFailed = bool(row.Failure);
        FMade.emplace(row.Y, std::move(row));
        FRowMade.notify_one();
    }
    // Queued again behind the pool's other tasks while rows are wanted.
    FWorkerQueued = false;
    StartWorkerLocked();
}

TOverviewWorker::TMadeRow TOverviewWorker::MakeFreeRow(std::unique_lock<std::mutex>& lock, TOverviewRowMaker& maker)
{
    TMadeRow row;
    row.Y = FNextFree++;
    const TAnnounceWindow::TRows announce = FAnnounce.RowsBefore(row.Y);
    lock.unlock();
    try {
        row.Pixels.resize(FRowBytes);
        maker.AnnounceRows(announce.First, announce.End);
        maker.MakeRow(row.Y, row.Pixels.data());
    } catch (...) {
        row.Failure = std::current_exception();
    }
    lock.lock();
    return row;
}

void TOverviewWorker::FillRow(std::uint32_t y, std::uint8_t* out, TOverviewRowMaker& ownMaker)
{
    std::unique_lock lock(FGuard);
    FOwnerAt = y;
    StartWorkerLocked();
    for (;;) {
        if (const auto made = FMade.find(y); made != FMade.end()) {
            // A failed row stays, so that asking again tells the same.
            if (made->second.Failure) std::rethrow_exception(made->second.Failure);
            std::copy(made->second.Pixels.begin(), made->second.Pixels.end(), out);
            FMade.erase(made);
            return;
        }
        if (FNextFree == y || FOwnRow == y) {
            // Not taken by the worker: made here, straight into its place.
            if (FNextFree == y) ++FNextFree;
            FOwnRow = y;
            const TAnnounceWindow::TRows announce = FAnnounce.RowsBefore(y);
            lock.unlock();
            ownMaker.AnnounceRows(announce.First, announce.End);
            ownMaker.MakeRow(y, out);
            lock.lock();
            FOwnRow.reset();
            return;
        }
        // The worker's running task has row y under way: rather than wait,
        // this thread makes the next free row, if it lies within the lead.
        if (FNextFree < FHeight && FNextFree < y + WorkerLead) {
            TMadeRow row = MakeFreeRow(lock, ownMaker);
            FMade.emplace(row.Y, std::move(row));
            continue;
        }
        // Only a running task holds a row not yet made: this wait ends with
        // it, even when the owner is itself a task of the pool.
        FRowMade.wait(lock);
    }
}
