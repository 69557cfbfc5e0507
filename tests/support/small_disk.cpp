#include "small_disk.hpp"

#include "shared_pool_size.hpp"

#include "test_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exit status of a child that could not set its disk up (it says why
// through the pipe).
constexpr int SetUpFailed = 3;

// The text goes out in a single write, as the kernel accepts a user or group map only once.
// O_CREAT is left out because the /proc files already exist.
bool WriteText(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// In the child: a user and mount namespace of its own, the same user in it,
// and the tmpfs on `mountPoint`. Returns "" or what failed.
std::string MountSmallDisk(const std::string& mountPoint, std::uint64_t diskBytes)
{
    // Read before unshare: in the new namespace the ids are unmapped until the maps are written,
    // and getuid would give the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
    // An ordinary user may write gid_map only after setgroups is denied, so the order matters.
    // "1000 1000 1" maps the single id 1000 to itself.
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return std::string("mapping the user: ") + std::strerror(errno);
    // The mount stays in this namespace, whatever the system propagates.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making the mounts private: ") + std::strerror(errno);
    const std::string options = "size=" + std::to_string(diskBytes) + ",mode=0700";
    if (::mount("tessaran-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("mounting a tmpfs: ") + std::strerror(errno);
    return "";
}

} // namespace

void OnSmallDisk(std::uint64_t diskBytes, const std::function<void(const std::string& folder)>& body)
{
    TTempDir mountPoint;
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    std::fflush(nullptr);  // nothing buffered is printed twice
    // The pool's workers idle first: one still freeing a task's closure
    // could hold a lock of the sanitizers' allocator in the child for good.
    ASSERT_TRUE(PoolGoesIdle());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        const std::string failure = MountSmallDisk(mountPoint.Path().string(), diskBytes);
        if (!failure.empty()) {
            (void)!::write(pipeEnds[1], failure.data(), failure.size());
            ::_exit(SetUpFailed);
        }
        const std::string folder = mountPoint / "work";
        try {
            fs::create_directory(folder);
            body(folder);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "exception on the small disk: " << error.what();
        }
        std::fflush(nullptr);
        // No destructors of the parent's objects run here.
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the test's child process died of signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), SetUpFailed) << "no small disk for the test: " << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks on the small disk failed (see above)";
}

namespace {

// For "/mnt/work" this is "/mnt/filler".
std::string FillerOf(const std::string& folder)
{
    return (fs::path(folder).parent_path() / "filler").string();
}

} // namespace

void RemoveFiller(const std::string& folder)
{
    fs::remove(FillerOf(folder));
}

void FillDiskLeaving(const std::string& folder, std::uint64_t bytes)
{
    const std::string filler = FillerOf(folder);
    // The old filler goes first, so that the free space measured next includes its room.
    fs::remove(filler);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(folder.c_str(), &disk), 0) << folder;
    const std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
    // Also keeps the unsigned subtraction below from wrapping round.
    ASSERT_GE(free, bytes) << "the small disk has only " << free << " bytes free";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << filler << ": " << std::strerror(errno);
    const std::vector<char> zeros(64 * 1024);
    // With 1048576 bytes free and 100000 to leave, 948576 are written: 14 full blocks of 65536 and
    // a last one of 31072. A short write only lowers `left` by what was taken.
    for (std::uint64_t left = free - bytes; left > 0;) {
        const ssize_t put = ::write(fd, zeros.data(), std::min<std::uint64_t>(left, zeros.size()));
        ASSERT_GT(put, 0) << filler << ": " << std::strerror(errno);
        left -= std::uint64_t(put);
    }
    ::close(fd);
}

std::string WrapperSmallDisk()
{
    const char* disk = std::getenv("TESSARAN_SMALL_DISK");
    return disk ? disk : "";
}
