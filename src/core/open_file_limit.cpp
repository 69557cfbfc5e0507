/*
 * Raises the process's descriptor limit, and works out how many more files fit from that limit,
 * the entries in /proc/self/fd and a fixed reserve.
 */
#include "core/open_file_limit.hpp"

#include <dirent.h>
#include <sys/resource.h>

void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t OpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : std::uint64_t(limit.rlim_cur);
}

std::uint64_t FilesLeftForTiles()
{
    constexpr std::uint64_t FilesBesideTiles = 8;
    const std::uint64_t held = OpenFileCount() + FilesBesideTiles;
    const std::uint64_t limit = OpenFileLimit();
    // Compared before subtracting because the values are unsigned: with limit 1024 and 5 files
    // open, held is 13 and 1011 remain; an unreadable limit counts as 0 and leaves 0.
    return held < limit ? limit - held : 0;
}

std::uint64_t OpenFileCount()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return 0;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(folder);
    return count - 1;  // the listing's own descriptor
}
