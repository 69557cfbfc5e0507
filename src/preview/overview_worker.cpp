#include "preview/overview_worker.hpp"

#include <algorithm>
#include <stdexcept>

namespace {

// Rows made ahead of the ones taken: enough to even out the two threads'
// pace, few enough that a stop costs little reading.
constexpr std::size_t MadeRowsAhead = 4;

} // namespace

TOverviewWorker::TOverviewWorker(const TKroImageSource& source, std::uint32_t width, std::uint32_t height)
    : FSource(source.OpenAgain()),
      FMaker(FSource, width, height),
      FHeight(height),
      FRowBytes(std::size_t(width) * RawChannels),
      FThread([this] { Work(); })
{
}

TOverviewWorker::~TOverviewWorker()
{
    {
        std::lock_guard lock(FGuard);
        FQuit = true;
    }
    FRowTaken.notify_one();
    FThread.join();
}

void TOverviewWorker::Work()
{
    for (std::uint32_t y = 1; y < FHeight; y += 2) {
        {
            std::unique_lock lock(FGuard);
            FRowTaken.wait(lock, [this] { return FQuit || FMade.size() < MadeRowsAhead; });
            if (FQuit) return;
        }
        TMadeRow row;
        row.Y = y;
        try {
            row.Pixels.resize(FRowBytes);
            FMaker.AnnounceAhead(y, 2);
            FMaker.MakeRow(y, row.Pixels.data());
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

void TOverviewWorker::TakeRow(std::uint32_t y, std::uint8_t* out)
{
    std::unique_lock lock(FGuard);
    FRowMade.wait(lock, [this] { return !FMade.empty(); });
    TMadeRow& row = FMade.front();
    if (row.Y != y) throw std::logic_error("TOverviewWorker: rows are taken in order");
    // A failed row stays first, so that asking again tells the same.
    if (row.Failure) std::rethrow_exception(row.Failure);
    std::copy(row.Pixels.begin(), row.Pixels.end(), out);
    FMade.pop_front();
    lock.unlock();
    FRowTaken.notify_one();
}
