#include "core/output_lock.hpp"

#include "core/file_io.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::string LockName(const std::string& finalPath)
{
    const std::string folder = FolderOf(finalPath);
    std::string name = finalPath.substr(folder.size());
    // ".", the name and ".lock" within the system's limit.
    if (name.size() > NAME_MAX - 6) name.resize(NAME_MAX - 6);
    return folder + "." + name + ".lock";
}

} // namespace

TOutputLock::TOutputLock(const std::string& finalPath) : FPath(LockName(finalPath))
{
    for (;;) {
        FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (FFd < 0) throw TFileError(FileErrorText("Unable to save", finalPath, errno));
        int locked;
        while ((locked = ::flock(FFd, LOCK_EX)) != 0 && errno == EINTR) {}
        // Without locks on this file system the runs are not serialised,
        // but each one still works.
        if (locked != 0) return;
        struct stat held {}, named {};
        if (::fstat(FFd, &held) == 0 && ::lstat(FPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return;
        ::close(std::exchange(FFd, -1));  // its holder removed it: take the new one
    }
}

TOutputLock::~TOutputLock()
{
    // Removed while held: a waiting run then sees that its file went.
    ::unlink(FPath.c_str());
    ::close(FFd);
}

bool SyncFolderOf(const std::string& path) noexcept
{
    const std::string folder = FolderOf(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
