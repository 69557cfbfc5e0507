#include "core/worker_pool.hpp"

#include <algorithm>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>
#include <string>

unsigned WorkerThreadCount()
{
    if (const char* text = std::getenv("TESSARAN_THREADS")) {
        char* end = nullptr;
        const unsigned long count = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && count >= 1 && count <= 256) return static_cast<unsigned>(count);
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

TWorkerPool::TWorkerPool(unsigned threads)
{
    threads = std::max(1u, threads);
    FThreads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { Work(); });
    // Every worker is under way before the pool is used: a thread still
    // starting holds what the C library (or a sanitizer) allocates for it,
    // which a process forked meanwhile would find locked for good.
    std::unique_lock lock(FGuard);
    FAllStarted.wait(lock, [&] { return FStarted == threads; });
}

TWorkerPool::~TWorkerPool()
{
    {
        std::lock_guard lock(FGuard);
        FQuit = true;
    }
    FTaskReady.notify_all();
    for (std::thread& thread : FThreads) thread.join();
}

void TWorkerPool::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(FGuard);
        FTasks.push_back(std::move(task));
        ++FUnderWay;
    }
    FTaskReady.notify_one();
}

std::size_t TWorkerPool::TasksUnderWay() const
{
    std::lock_guard lock(FGuard);
    return FUnderWay;
}

void TWorkerPool::Work()
{
    {
        std::lock_guard lock(FGuard);
        ++FStarted;
    }
    FAllStarted.notify_one();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(FGuard);
            FTaskReady.wait(lock, [this] { return FQuit || !FTasks.empty(); });
            if (FTasks.empty()) return;  // quitting, and nothing is left to run
            task = std::move(FTasks.front());
            FTasks.pop_front();
        }
        task();
        task = nullptr;  // what it holds goes before it counts as ended
        std::lock_guard lock(FGuard);
        --FUnderWay;
    }
}

namespace {

std::mutex SharedGuard;
std::unique_ptr<TWorkerPool> SharedPool;
pid_t SharedPoolProcess = 0;
unsigned SharedThreads = 0;  // 0: WorkerThreadCount()

// A child forked from this process (the tests do, to run on a disk of their
// own) has none of the parent's workers: it makes a pool of its own. The
// parent's is left as it is, its threads absent and its lock perhaps held.
void ForgetParentsPool()
{
    if (SharedPool && SharedPoolProcess != ::getpid()) static_cast<void>(SharedPool.release());
}

}  // namespace

TWorkerPool& TWorkerPool::Shared()
{
    std::lock_guard lock(SharedGuard);
    ForgetParentsPool();
    if (!SharedPool) {
        SharedPool = std::make_unique<TWorkerPool>(SharedThreads ? SharedThreads : WorkerThreadCount());
        SharedPoolProcess = ::getpid();
    }
    return *SharedPool;
}

std::size_t TWorkerPool::SharedTasksUnderWay()
{
    std::lock_guard lock(SharedGuard);
    ForgetParentsPool();
    return SharedPool ? SharedPool->TasksUnderWay() : 0;
}

void TWorkerPool::SetSharedThreadsForTests(unsigned threads)
{
    std::lock_guard lock(SharedGuard);
    ForgetParentsPool();
    SharedPool.reset();
    SharedThreads = threads;
    // Made on first use: a test that forks right after this (to run on a
    // disk of its own) forks no thread that is still starting, whose
    // allocations a sanitizer's allocator may hold locked in the child.
}

struct TTaskGroup::TState {
    TWorkerPool* Pool = nullptr;
    std::mutex Guard;
    std::condition_variable TaskEnded;
    std::size_t Outstanding = 0;
    std::uint64_t Ended = 0;
    std::uint64_t EndedSeen = 0;  // by WaitForProgress, on the operation's thread
    std::exception_ptr Failure;
    bool Cancelled = false;
    // The queued tasks of each lane that has any; a lane in the map has
    // one task of the pool running or queued to run its next task.
    std::map<std::uint64_t, std::deque<std::function<void()>>> Lanes;
};

TTaskGroup::TTaskGroup(TWorkerPool& pool) : FPool(pool), FState(std::make_shared<TState>())
{
    FState->Pool = &pool;
}

TTaskGroup::~TTaskGroup()
{
    std::unique_lock lock(FState->Guard);
    FState->Cancelled = true;
    FState->TaskEnded.wait(lock, [this] { return FState->Outstanding == 0; });
}

void TTaskGroup::Run(std::function<void()> task, std::uint64_t lane)
{
    const std::shared_ptr<TState> state = FState;
    bool startLane = false;
    {
        std::lock_guard lock(state->Guard);
        ++state->Outstanding;
        if (lane != NoLane) {
            auto [place, added] = state->Lanes.try_emplace(lane);
            place->second.push_back(std::move(task));
            startLane = added;
        }
    }
    if (lane == NoLane)
        FPool.Post([state, task = std::move(task)] { RunTask(state, task, {}); });
    else if (startLane)
        FPool.Post([state, lane] { RunLaneTasks(state, lane); });
}

// Runs the lane's next task, then queues itself again behind the pool's
// other tasks while the lane has more, so a busy lane does not keep a
// worker from the others.
void TTaskGroup::RunLaneTasks(const std::shared_ptr<TState>& state, std::uint64_t lane)
{
    std::function<void()> task;
    {
        std::lock_guard lock(state->Guard);
        task = std::move(state->Lanes.at(lane).front());
    }
    bool more = false;
    RunTask(state, task, [&] {
        auto place = state->Lanes.find(lane);
        place->second.pop_front();
        more = !place->second.empty();
        if (!more) state->Lanes.erase(place);
    });
    if (more) state->Pool->Post([state, lane] { RunLaneTasks(state, lane); });
}

void TTaskGroup::RunTask(const std::shared_ptr<TState>& state, const std::function<void()>& task,
                         const std::function<void()>& whileEnding)
{
    bool skip = false;
    {
        std::lock_guard lock(state->Guard);
        skip = state->Cancelled || state->Failure;
    }
    if (!skip) {
        try {
            task();
        } catch (...) {
            std::lock_guard lock(state->Guard);
            if (!state->Failure) state->Failure = std::current_exception();
        }
    }
    {
        std::lock_guard lock(state->Guard);
        if (whileEnding) whileEnding();
        --state->Outstanding;
        ++state->Ended;
    }
    state->TaskEnded.notify_all();
}

void TTaskGroup::Wait()
{
    std::unique_lock lock(FState->Guard);
    FState->TaskEnded.wait(lock, [this] { return FState->Outstanding == 0; });
    FState->EndedSeen = FState->Ended;
    if (FState->Failure) std::rethrow_exception(FState->Failure);
}

void TTaskGroup::WaitForProgress()
{
    std::unique_lock lock(FState->Guard);
    FState->TaskEnded.wait(lock, [this] { return FState->Outstanding == 0 || FState->Ended != FState->EndedSeen; });
    FState->EndedSeen = FState->Ended;
    if (FState->Failure) std::rethrow_exception(FState->Failure);
}

void TTaskGroup::RethrowFailure()
{
    std::lock_guard lock(FState->Guard);
    if (FState->Failure) std::rethrow_exception(FState->Failure);
}

std::size_t TTaskGroup::Outstanding() const
{
    std::lock_guard lock(FState->Guard);
    return FState->Outstanding;
}
