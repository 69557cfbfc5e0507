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
        TMadeRow row;
        TAnnounceWindow::TRows announce{};
        {
            std::unique_lock lock(FGuard);
            FOwnerMoved.wait(lock, [this] {
                return FQuit || FNextFree >= FHeight || FNextFree < FOwnerAt + WorkerLead;
            });
            if (FQuit || FNextFree >= FHeight) return;
            row.Y = FNextFree++;
            announce = FAnnounce.RowsBefore(row.Y);
        }
        try {
            row.Pixels.resize(FRowBytes);
            FMaker.AnnounceRows(announce.First, announce.End);
            FMaker.MakeRow(row.Y, row.Pixels.data());
        } catch (...) {
            row.Failure = std::current_exception();
        }
        const bool failed = bool(row.Failure);
        {
            std::lock_guard lock(FGuard);
            FMade.push_back(std::move(row));
        }
        FRowMade.notify_one();
        if (failed) return;
    }
}

void TOverviewWorker::FillRow(std::uint32_t y, std::uint8_t* out, TOverviewRowMaker& ownMaker)
{
    std::unique_lock lock(FGuard);
    FOwnerAt = y;
    if (FNextFree == y || FOwnRow == y) {
        // Not taken by the worker: made here.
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
    lock.unlock();
    FOwnerMoved.notify_one();
    lock.lock();
    FRowMade.wait(lock, [&] { return !FMade.empty() && FMade.front().Y == y; });
    TMadeRow& row = FMade.front();
    // A failed row stays first, so that asking again tells the same.
    if (row.Failure) std::rethrow_exception(row.Failure);
    std::copy(row.Pixels.begin(), row.Pixels.end(), out);
    FMade.pop_front();
}
