#pragma once

#include "core/worker_pool.hpp"

#include <chrono>
#include <thread>

// The shared worker pool with `threads` workers while it lives, as the
// environment says again afterwards. Only while no task group is alive.
class TSharedPoolSize {
public:
    explicit TSharedPoolSize(unsigned threads) { TWorkerPool::SetSharedThreadsForTests(threads); }
    ~TSharedPoolSize() { TWorkerPool::SetSharedThreadsForTests(0); }
    TSharedPoolSize(const TSharedPoolSize&) = delete;
    TSharedPoolSize& operator=(const TSharedPoolSize&) = delete;
};

// Waits until no task is queued or running on the shared pool (the last
// one's closure may still be going after its group or its reader is done);
// false after a minute. Makes no pool where there is none.
inline bool PoolGoesIdle()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (TWorkerPool::SharedTasksUnderWay() > 0)
        if (std::chrono::steady_clock::now() > end) return false;
        else std::this_thread::yield();
    return true;
}
