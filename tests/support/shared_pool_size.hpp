#pragma once

#include "core/worker_pool.hpp"

// The shared worker pool with `threads` workers while it lives, as the
// environment says again afterwards. Only while no task group is alive.
class TSharedPoolSize {
public:
    explicit TSharedPoolSize(unsigned threads) { TWorkerPool::SetSharedThreadsForTests(threads); }
    ~TSharedPoolSize() { TWorkerPool::SetSharedThreadsForTests(0); }
    TSharedPoolSize(const TSharedPoolSize&) = delete;
    TSharedPoolSize& operator=(const TSharedPoolSize&) = delete;
};
