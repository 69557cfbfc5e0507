#pragma once

#include "core/commit.hpp"
#include "core/worker_pool.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// The commits of the many files of one operation (the tiles of a tiling).
// A first write is put in place at once: it waits for nothing. A
// replacement waits for the disk twice (its data before the rename, the
// folder after it), so it is committed on the worker pool while the
// operation writes its next files; its writeback starts when it is handed
// over, so the disk takes several files together. The operation waits for
// every commit (Wait) before it reports what it wrote. A replacement that
// fails leaves the earlier file of its name as it was.
class TCommitQueue {
public:
    // At most `maxPending` replacements under way at once (each holds its
    // file open until it is in place); with 0 every commit is done at once
    // on the caller's thread.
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

    std::size_t FMaxPending;
    mutable std::mutex FGuard;
    std::vector<TFailure> FFailures;
    TTaskGroup FTasks;  // last: gone first, once its tasks have ended
};
