#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The number of workers the process's pool has: TESSARAN_THREADS when it is
// a number from 1 to 256, else one for each processor this process may run
// on (sched_getaffinity, so a container's or taskset's limit counts).
unsigned WorkerThreadCount();

// The one pool of worker threads of the process. CPU-heavy work (encoding
// tiles, composing, summing preview rows, reading the viewer's bands) runs
// on it as short tasks; the operation's thread alone talks to its front end
// and writes the outputs. A task must not wait for another task of the pool
// (with one worker that would never end); it does its piece and returns.
// Tasks are given to the workers through a TTaskGroup, which hands their
// failures back.
class TWorkerPool {
public:
    // `threads` workers, at least one.
    explicit TWorkerPool(unsigned threads);
    // Runs the tasks still queued, then joins the workers.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(FThreads.size()); }

    // Queues `task` for the next free worker. The task must not throw
    // (TTaskGroup wraps what it is given).
    void Post(std::function<void()> task);
    // Tasks posted and not ended yet, queued or running (for tests: what an
    // idle part of the program leaves on the pool).
    std::size_t TasksUnderWay() const;

    // The process's pool, made on first use with WorkerThreadCount()
    // workers. Every operation shares it.
    static TWorkerPool& Shared();
    // For tests: the shared pool has `threads` workers from now on (0: as
    // WorkerThreadCount() says). Only while no task group is alive.
    static void SetSharedThreadsForTests(unsigned threads);
    // For tests: TasksUnderWay() of the shared pool, 0 when there is none
    // yet (none is made).
    static std::size_t SharedTasksUnderWay();

private:
    void Work();

    mutable std::mutex FGuard;
    std::condition_variable FTaskReady;
    std::deque<std::function<void()>> FTasks;
    std::size_t FUnderWay = 0;  // queued and running
    std::condition_variable FAllStarted;
    unsigned FStarted = 0;  // workers that have begun to take tasks
    bool FQuit = false;
    std::vector<std::thread> FThreads;
};

// The tasks of one operation on a pool. A task's exception is kept and
// thrown again on the operation's thread by Wait, WaitForProgress or
// RethrowFailure (the first one; the tasks queued after a failure are
// skipped). Tasks of one lane run one after another in the order they were
// given, each seeing what the one before it did, on whichever worker is
// free; tasks of different lanes (and lane-less ones) run side by side.
// Destroying the group skips the tasks not begun and waits for those under
// way, so nothing a task uses may go before its group.
class TTaskGroup {
public:
    static constexpr std::uint64_t NoLane = ~std::uint64_t{0};

    explicit TTaskGroup(TWorkerPool& pool = TWorkerPool::Shared());
    ~TTaskGroup();
    TTaskGroup(const TTaskGroup&) = delete;
    TTaskGroup& operator=(const TTaskGroup&) = delete;

    // Gives `task` to the pool, after the earlier tasks of `lane`.
    void Run(std::function<void()> task, std::uint64_t lane = NoLane);

    // Waits until every task given has ended; throws the first failure.
    void Wait();
    // Waits until a task ends that had not ended at the last call (returns
    // at once when none is outstanding); throws the first failure.
    void WaitForProgress();
    // Throws the first failure, if a task failed.
    void RethrowFailure();
    // Tasks given and not ended yet.
    std::size_t Outstanding() const;
    // The workers of the pool: how many tasks can run at once.
    unsigned Threads() const { return FPool.Threads(); }

private:
    struct TState;
    static void RunLaneTasks(const std::shared_ptr<TState>& state, std::uint64_t lane);
    // Runs `task` unless the group failed or is going; `whileEnding` is
    // called under the group's lock as it ends.
    static void RunTask(const std::shared_ptr<TState>& state, const std::function<void()>& task,
                        const std::function<void()>& whileEnding);

    TWorkerPool& FPool;
    std::shared_ptr<TState> FState;
};
