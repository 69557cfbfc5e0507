#pragma once

#include "core/commit.hpp"
#include "core/worker_pool.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// The commits of the many files of one operation (the tiles of a tiling),
// on the worker pool while the operation writes its next files. First
// writes wait for nothing, but naming a file costs about as much as
// writing a small one, so they go to the pool in batches. A replacement
// waits for the disk twice (its data before the rename, the folder after
// it), so it goes on its own; its writeback starts when it is handed over,
// so the disk takes several files together. The operation waits for every
// commit (Wait) before it reports what it wrote. A commit that fails
// leaves the earlier file of its name, if any, as it was.
class TCommitQueue {
public:
    // At most `maxPending` files under way at once (each holds its file open
    // until it is in place); with 0 every commit is done at once on the
    // caller's thread.
    explicit TCommitQueue(std::size_t maxPending, TWorkerPool& pool = TWorkerPool::Shared());
    // Waits for the commits under way: a file handed over is committed,
    // never dropped. Their failures are then lost: call Wait first.
    ~TCommitQueue();
    TCommitQueue(const TCommitQueue&) = delete;
    TCommitQueue& operator=(const TCommitQueue&) = delete;

    // Puts `file` in place under `finalPath`, now or on the pool (waiting
    // first while `maxPending` are under way). A commit done now throws its
    // TFileError here; one on the pool is reported by a later
    // RethrowFailure or Wait.
    void Commit(TFileCommit&& file, const std::string& finalPath);
    // Commits the first writes gathered and not handed to the pool yet (a
    // batch's worth at most) now, on the caller's thread: at the end of a
    // tile row, so that its tiles are in place, or about to be, when the
    // operation next looks at its front end. A failure is reported as for a
    // commit on the pool.
    void HandOver();
    // Throws the first failure of a commit on the pool, if one failed, as
    // TFileError naming its file. Never waits.
    void RethrowFailure();
    // Waits until every commit handed over has ended, then throws as
    // RethrowFailure does.
    void Wait();
    // The final names of the commits on the pool that failed so far.
    std::vector<std::string> FailedPaths() const;

private:
    struct TFailure {
        std::string Path;
        std::string Text;
    };
    struct TPending {
        TFileCommit File;
        std::string Path;
    };

    // Hands the first writes gathered to the pool, as one task.
    void PostBatch();
    // Waits until `files` more may be under way.
    void WaitForRoom(std::size_t files);
    void Record(const std::string& path, const std::string& text);

    std::size_t FMaxPending;
    std::size_t FBatchFiles;            // first writes handed over together
    std::vector<TPending> FBatch;       // gathered, not handed over yet
    std::atomic<std::size_t> FUnderWay{0};  // files handed over and not in place yet
    mutable std::mutex FGuard;
    std::vector<TFailure> FFailures;
    TTaskGroup FTasks;  // last: gone first, once its tasks have ended
};
