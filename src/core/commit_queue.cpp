/*
 * Puts finished files in place, sorted by whether their commit waits for the disk. One that waits
 * becomes a pool task of its own; the others gather in a batch, which goes out as one task when
 * full or is committed by the caller. File errors from both ways collect in one list under a
 * mutex, for the caller to have thrown later.
 */
#include "core/commit_queue.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <memory>
#include <utility>

// Half the limit per batch: with 8 allowed, 4 files go together, so two batches fit under way.
TCommitQueue::TCommitQueue(std::size_t maxPending, TWorkerPool& pool)
    : FMaxPending(maxPending), FBatchFiles(std::max<std::size_t>(1, maxPending / 2)), FTasks(pool)
{
}

TCommitQueue::~TCommitQueue()
{
    try {
        HandOver();
        FTasks.Wait();
    } catch (...) {
        // Only what no commit expects gets here; the files are settled.
    }
}

void TCommitQueue::Commit(TFileCommit&& file, const std::string& finalPath)
{
    if (FMaxPending == 0) {
        file.Commit(finalPath);
        return;
    }
    if (!file.WaitsForTheDisk()) {
        FBatch.push_back({std::move(file), finalPath});
        if (FBatch.size() >= FBatchFiles) PostBatch();
        return;
    }
    // Before the wait for room, so the disk can already work meanwhile.
    file.StartWriteback();
    WaitForRoom(1);
    // A task is copied around: the file travels in a shared pointer.
    auto pending = std::make_shared<TFileCommit>(std::move(file));
    // Counted before the task can run: its decrement coming first would wrap the unsigned count.
    FUnderWay += 1;
    FTasks.Run([this, pending, finalPath] {
        try {
            pending->Commit(finalPath);
        } catch (const TFileError& error) {
            Record(finalPath, error.what());
        }
        FUnderWay -= 1;
    });
}

void TCommitQueue::HandOver()
{
    for (TPending& pending : FBatch) {
        try {
            pending.File.Commit(pending.Path);
        } catch (const TFileError& error) {
            Record(pending.Path, error.what());
        }
    }
    FBatch.clear();
}

void TCommitQueue::PostBatch()
{
    if (FBatch.empty()) return;
    WaitForRoom(FBatch.size());
    auto batch = std::make_shared<std::vector<TPending>>(std::move(FBatch));
    FBatch.clear();
    FUnderWay += batch->size();
    FTasks.Run([this, batch] {
        for (TPending& pending : *batch) {
            try {
                pending.File.Commit(pending.Path);
            } catch (const TFileError& error) {
                Record(pending.Path, error.what());
            }
            FUnderWay -= 1;
        }
    });
}

// With a limit of 8 and 6 under way, a batch of 4 waits until 4 are left. Files still gathered are
// not counted.
void TCommitQueue::WaitForRoom(std::size_t files)
{
    while (FTasks.Outstanding() > 0 && FUnderWay.load() + files > FMaxPending) FTasks.WaitForProgress();
}

void TCommitQueue::Record(const std::string& path, const std::string& text)
{
    const std::lock_guard lock(FGuard);
    FFailures.push_back({path, text});
}

void TCommitQueue::RethrowFailure()
{
    FTasks.RethrowFailure();
    const std::lock_guard lock(FGuard);
    // The list is not emptied: a later call throws the same failure again.
    if (!FFailures.empty()) throw TFileError(FFailures.front().Text);
}

void TCommitQueue::Wait()
{
    HandOver();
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
