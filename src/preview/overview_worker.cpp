#include "preview/overview_worker.hpp"

#include <algorithm>

namespace {

// How far ahead of the owner's row the worker may take rows: enough to even
// out the two threads' pace, few enough that a stop costs little reading.
constexpr std::uint32_t WorkerLead = 8;

} // namespace

TOverviewWorker::TOverviewWorker(const TKroImageSource& source, std::uint32_t width, std::uint32_t height)
    : FSource(source.OpenAgain()),
      FMaker(FSource, width, height),
      FHeight(height),
      FRowBytes(std::size_t(width) * RawChannels),
      FAnnounce(FMaker.RowsAhead(), height),
      FThread([this] { Work(); })
{
}

TOverviewWorker::~TOverviewWorker()
{
    {
        std::lock_guard lock(FGuard);
        FQuit = true;
    }
    FOwnerMoved.notify_one();
    FThread.join();
}

void TOverviewWorker::Work()
{
    for (;;) {
        std::unique_lock lock(FGuard);
        FOwnerMoved.wait(lock, [this] {
            return FQuit || FNextFree >= FHeight || FNextFree < FOwnerAt + WorkerLead;
        });
        if (FQuit || FNextFree >= FHeight) return;
        TMadeRow row = MakeFreeRow(lock, FMaker);
        const bool failed = bool(row.Failure);
        FMade.emplace(row.Y, std::move(row));
        lock.unlock();
        FRowMade.notify_one();
        if (failed) return;
    }
}

TOverviewWorker::TMadeRow TOverviewWorker::MakeFreeRow(std::unique_lock<std::mutex>& lock, TOverviewRowMaker& maker)
{
    TMadeRow row;
    row.Y = FNextFree++;
    const TAnnounceWindow::TRows announce = FAnnounce.RowsBefore(row.Y);
    lock.unlock();
    FOwnerMoved.notify_one();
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
    FOwnerMoved.notify_one();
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
            FOwnerMoved.notify_one();
            ownMaker.AnnounceRows(announce.First, announce.End);
            ownMaker.MakeRow(y, out);
            lock.lock();
            FOwnRow.reset();
            return;
        }
        // The worker has row y under way: rather than wait, this thread
        // makes the next free row, if it lies within the lead.
        if (FNextFree < FHeight && FNextFree < y + WorkerLead) {
            TMadeRow row = MakeFreeRow(lock, ownMaker);
            FMade.emplace(row.Y, std::move(row));
            continue;
        }
        FRowMade.wait(lock);
    }
}
