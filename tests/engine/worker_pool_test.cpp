#include "core/worker_pool.hpp"

#include "shared_pool_size.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

// Tasks of a lane run in the order given, one at a time, however many
// workers there are; lanes and lane-less tasks all run, every one once.
TEST(WorkerPool, LanesKeepTheirOrderAndEveryTaskRunsOnceWithAnyNumberOfWorkers)
{
    for (unsigned threads : {1u, 2u, 7u}) {
        TWorkerPool pool(threads);
        constexpr int Lanes = 5, TasksPerLane = 200;
        std::vector<std::vector<int>> seen(Lanes);
        std::vector<std::atomic<int>> running(Lanes);
        std::atomic<int> overlaps{0}, laneless{0};
        {
            TTaskGroup group(pool);
            for (int i = 0; i < TasksPerLane; ++i) {
                for (int lane = 0; lane < Lanes; ++lane)
                    group.Run(
                        [&, lane, i] {
                            if (running[lane].fetch_add(1) != 0) ++overlaps;
                            seen[lane].push_back(i);  // unguarded: a lane's tasks never overlap
                            running[lane].fetch_sub(1);
                        },
                        lane);
                group.Run([&] { ++laneless; });
            }
            group.Wait();
            EXPECT_EQ(group.Outstanding(), 0u);
        }
        EXPECT_EQ(overlaps.load(), 0) << threads << " workers";
        EXPECT_EQ(laneless.load(), TasksPerLane) << threads << " workers";
        for (int lane = 0; lane < Lanes; ++lane) {
            ASSERT_EQ(seen[lane].size(), std::size_t{TasksPerLane}) << threads << " workers, lane " << lane;
            for (int i = 0; i < TasksPerLane; ++i) ASSERT_EQ(seen[lane][i], i) << threads << " workers";
        }
    }
}

// A task's exception comes back on the thread that waits, and the tasks
// given after it are skipped rather than run on a failed operation.
TEST(WorkerPool, AFailureComesBackToTheWaitingThreadAndLaterTasksAreSkipped)
{
    TWorkerPool pool(2);
    TTaskGroup group(pool);
    std::atomic<int> ranAfter{0};
    group.Run([] { throw std::runtime_error("tile 3_4 could not be encoded"); }, 1);
    group.Run([&] { ++ranAfter; }, 1);
    try {
        group.Wait();
        FAIL() << "no failure came back";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "tile 3_4 could not be encoded");
    }
    EXPECT_EQ(ranAfter.load(), 0);
    EXPECT_THROW(group.RethrowFailure(), std::runtime_error);
}

// A group that goes waits for its task under way, and none of its tasks
// runs after it has gone (the queued ones are skipped), so nothing runs on
// what the operation has freed.
TEST(WorkerPool, NoTaskOfAGroupRunsAfterTheGroupHasGone)
{
    std::atomic<int> ran{0};
    int ranWhenGone = 0;
    {
        TWorkerPool pool(1);
        std::atomic<bool> release{false}, started{false};
        std::thread releaser;
        {
            TTaskGroup group(pool);
            group.Run([&] {
                started = true;
                while (!release) std::this_thread::yield();
                ++ran;
            });
            for (int i = 0; i < 1000; ++i) group.Run([&] { ++ran; });
            while (!started) std::this_thread::yield();
            releaser = std::thread([&] { release = true; });
        }
        ranWhenGone = ran.load();
        releaser.join();
    }  // the pool's workers are joined here: every task posted has ended
    EXPECT_GE(ranWhenGone, 1);
    EXPECT_EQ(ran.load(), ranWhenGone);
}

// WaitForProgress returns when a task has ended, at once when none is left.
TEST(WorkerPool, WaitForProgressReturnsAsTasksEnd)
{
    TWorkerPool pool(1);
    TTaskGroup group(pool);
    group.WaitForProgress();  // nothing outstanding: returns
    std::atomic<bool> release{false};
    group.Run([&] {
        while (!release) std::this_thread::yield();
    });
    group.Run([] {});
    release = true;
    while (group.Outstanding() > 0) group.WaitForProgress();
    EXPECT_EQ(group.Outstanding(), 0u);
}

TEST(WorkerPool, TheThreadCountComesFromTessaranThreadsWhenItIsANumberInRange)
{
    const char* before = std::getenv("TESSARAN_THREADS");
    const std::string kept = before ? before : "";
    setenv("TESSARAN_THREADS", "7", 1);
    EXPECT_EQ(WorkerThreadCount(), 7u);
    unsetenv("TESSARAN_THREADS");
    const unsigned processors = WorkerThreadCount();
    EXPECT_GE(processors, 1u);
    for (const char* wrong : {"0", "", "x", "3x", "257", "-2"}) {
        setenv("TESSARAN_THREADS", wrong, 1);
        EXPECT_EQ(WorkerThreadCount(), processors) << '"' << wrong << '"';
    }
    if (before) setenv("TESSARAN_THREADS", kept.c_str(), 1); else unsetenv("TESSARAN_THREADS");
}

// What the pool has under way counts the queued tasks and the running one,
// and nothing once they have all ended.
TEST(WorkerPool, TasksUnderWayCountsQueuedAndRunningTasksUntilTheyEnd)
{
    TWorkerPool pool(1);
    TTaskGroup group(pool);
    std::atomic<bool> release{false}, started{false};
    group.Run([&] {
        started = true;
        while (!release) std::this_thread::yield();
    });
    for (int i = 0; i < 3; ++i) group.Run([] {});
    while (!started) std::this_thread::yield();
    EXPECT_EQ(pool.TasksUnderWay(), 4u);
    release = true;
    group.Wait();
    // The last task's closure may still be going as Wait returns.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (pool.TasksUnderWay() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_EQ(pool.TasksUnderWay(), 0u);
}

// A child forked from a process whose shared pool runs has none of its
// workers: it makes a pool of its own, and its tasks run.
TEST(WorkerPool, AForkedChildRunsItsTasksOnAPoolOfItsOwn)
{
    TWorkerPool::SetSharedThreadsForTests(2);
    {
        TTaskGroup group;
        group.Run([] {});
        group.Wait();
    }
    // Forked only once the workers are idle: one still freeing its task's
    // closure could hold a lock of the sanitizers' allocator in the child.
    ASSERT_TRUE(PoolGoesIdle());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);  // a child whose tasks never run ends all the same
        std::atomic<int> ran{0};
        TTaskGroup group;
        for (int i = 0; i < 10; ++i) group.Run([&] { ++ran; }, std::uint64_t(i % 2));
        group.Wait();
        ::_exit(ran == 10 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    TWorkerPool::SetSharedThreadsForTests(0);
}
