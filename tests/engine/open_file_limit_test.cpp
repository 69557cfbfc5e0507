/*
 * Lowers the process's soft descriptor limit and checks that it is raised back to the hard one,
 * then checks that one open and close moves the descriptor count by one. The limit belongs to the
 * whole process, so it is saved first and restored at the end.
 */
#include "core/open_file_limit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

TEST(OpenFileLimit, RaiseLiftsTheSoftLimitToTheHardLimit)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 200) GTEST_SKIP() << "hard limit too low to lower";
    rlimit low = saved;
    // Only the soft value drops, since an unprivileged process cannot raise a lowered hard limit
    // again.
    low.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(OpenFileLimit(), 100u);

    RaiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(OpenFileLimit(), std::uint64_t(saved.rlim_max));
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(OpenFileLimit, CountsTheOpenFiles)
{
    const std::uint64_t before = OpenFileCount();
    EXPECT_GE(before, 3u);  // at least the standard streams
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(OpenFileCount(), before + 1);
    ::close(fd);
    EXPECT_EQ(OpenFileCount(), before);
}
