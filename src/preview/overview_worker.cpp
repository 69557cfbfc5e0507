#include "preview/overview_worker.hpp"

#include <algorithm>

namespace {

// At most this many workers. Two and the owner made a warm 3 GiB TIFF's
// preview faster than one; three and four made it slower than one, waking
// each other for rows (thousands of switches a run) on a shared machine.
constexpr unsigned MaxWorkers = 2;
// How far ahead of the owner's row, per thread making rows, the workers may
// take rows: enough to even out the threads' pace, few enough that a stop
// costs little reading.
constexpr std::uint32_t LeadPerThread = 4;
constexpr std::uint32_t RowsPerTask = 4;

} // namespace

TOverviewWorkers::TOverviewWorkers(const TImageSource& source, std::uint32_t width, std::uint32_t height)
    : FHeight(height),
      FRowBytes(std::size_t(width) * RawChannels),
      FAnnounce(1, height)
{
    // Where a read decodes a band whole (tiles, compressed strips), each
    // handle would decode it again: one worker then.
    const unsigned wanted = source.ReadsRowsAlone() ? std::min(MaxWorkers, FTasks.Threads()) : 1;
    FWorkers.push_back(std::make_unique<TWorker>(source.OpenAnother(), width, height));
    while (FWorkers.size() < wanted) {
        try {
            FWorkers.push_back(std::make_unique<TWorker>(source.OpenAnother(), width, height));
        } catch (const TFileError&) {
            break;  // fewer workers: the same picture
        }
    }
    FAnnounce = TAnnounceWindow(FWorkers.front()->Maker.RowsAhead(), height);
    FLead = LeadPerThread * std::uint32_t(FWorkers.size() + 1);
    std::lock_guard lock(FGuard);
    StartWorkersLocked();
}

// The tasks under way end with their row; queued ones are skipped when the
// group goes.
TOverviewWorkers::~TOverviewWorkers()
{
    std::lock_guard lock(FGuard);
    FQuit = true;
}

bool TOverviewWorkers::WorkerWanted() const
{
    return !FQuit && !FFailed && FNextFree < FHeight && FNextFree < FOwnerAt + FLead;
}

void TOverviewWorkers::StartWorkersLocked()
{
    for (const auto& worker : FWorkers) {
        if (!WorkerWanted()) return;
        if (worker->Queued) continue;
        worker->Queued = true;
        TWorker* const which = worker.get();
        FTasks.Run([this, which] { MakeNextRows(*which); });
    }
}

void TOverviewWorkers::MakeNextRows(TWorker& worker)
{
    std::unique_lock lock(FGuard);
    // A few rows a task: short enough to share the pool, long enough that
    // queuing costs little against them.
    for (std::uint32_t made = 0; made < RowsPerTask && WorkerWanted(); ++made) {
        TMadeRow row = MakeFreeRow(lock, worker.Maker);
        if (row.Failure) FFailed = true;
        FMade.emplace(row.Y, std::move(row));
        FRowMade.notify_one();
    }
    // Queued again behind the pool's other tasks while rows are wanted.
    worker.Queued = false;
    StartWorkersLocked();
}

TOverviewWorkers::TMadeRow TOverviewWorkers::MakeFreeRow(std::unique_lock<std::mutex>& lock,
                                                         TOverviewRowMaker& maker)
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

void TOverviewWorkers::FillRow(std::uint32_t y, std::uint8_t* out, TOverviewRowMaker& ownMaker)
{
    std::unique_lock lock(FGuard);
    FOwnerAt = y;
    StartWorkersLocked();
    for (;;) {
        if (const auto made = FMade.find(y); made != FMade.end()) {
            // A failed row stays, so that asking again tells the same.
            if (made->second.Failure) std::rethrow_exception(made->second.Failure);
            std::copy(made->second.Pixels.begin(), made->second.Pixels.end(), out);
            FMade.erase(made);
            return;
        }
        if (FNextFree == y || FOwnRow == y) {
            // Not taken by a worker: made here, straight into its place.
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
        // A running task has row y under way: rather than wait, this thread
        // makes the next free row, if it lies within the lead.
        if (!FFailed && FNextFree < FHeight && FNextFree < y + FLead) {
            TMadeRow row = MakeFreeRow(lock, ownMaker);
            if (row.Failure) FFailed = true;
            FMade.emplace(row.Y, std::move(row));
            continue;
        }
        // Only a running task holds a row not yet made: this wait ends with
        // it, even when the owner is itself a task of the pool.
        FRowMade.wait(lock);
    }
}
