#include "core/commit_queue.hpp"

#include "core/errors.hpp"

#include <memory>
#include <utility>

TCommitQueue::TCommitQueue(std::size_t maxPending, TWorkerPool& pool) : FMaxPending(maxPending), FTasks(pool)
{
}

TCommitQueue::~TCommitQueue()
{
    try {
        FTasks.Wait();
    } catch (...) {
        // Only what no commit expects gets here; the files are settled.
    }
}

void TCommitQueue::Commit(TFileCommit&& file, const std::string& finalPath)
{
    if (FMaxPending == 0 || !file.WaitsForTheDisk()) {
        file.Commit(finalPath);
        return;
    }
    file.StartWriteback();
    while (FTasks.Outstanding() >= FMaxPending) FTasks.WaitForProgress();
    // A task is copied around: the file travels in a shared pointer.
    auto pending = std::make_shared<TFileCommit>(std::move(file));
    FTasks.Run([this, pending, finalPath] {
        try {
            pending->Commit(finalPath);
        } catch (const TFileError& error) {
            const std::lock_guard lock(FGuard);
            FFailures.push_back({finalPath, error.what()});
        }
    });
}

void TCommitQueue::RethrowFailure()
{
    FTasks.RethrowFailure();
    const std::lock_guard lock(FGuard);
    if (!FFailures.empty()) throw TFileError(FFailures.front().Text);
}

void TCommitQueue::Wait()
{
    FTasks.Wait();
    RethrowFailure();
}

std::vector<std::string> TCommitQueue::FailedPaths() const
{
    const std::lock_guard lock(FGuard);
    std::vector<std::string> paths;
    for (const TFailure& failure : FFailures) paths.push_back(failure.Path);
    return paths;
}
