#include "core/commit.hpp"

#include "core/file_io.hpp"
#include "core/hidden_sibling.hpp"
#include "core/output_lock.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::atomic<bool> UnnamedFilesAllowed{true};

// Whether this process's descriptors have names under /proc: an ordinary
// user gives an unnamed file a name only through one (linking the
// descriptor itself, AT_EMPTY_PATH, takes a privilege).
bool DescriptorsHaveNames()
{
    static const bool named = ::access("/proc/self/fd", X_OK) == 0;
    return named;
}

std::string DescriptorName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether a failed O_TMPFILE open says the file system (or the kernel)
// has no unnamed files, rather than that no file can be made there.
bool HasNoUnnamedFiles(int error)
{
    // An old kernel takes O_TMPFILE for O_DIRECTORY and refuses to open a
    // folder for writing.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Whether linkat takes a descriptor of ours itself (AT_EMPTY_PATH): newer
// kernels allow it to the user who opened the file, older ones only with a
// privilege. Until a refusal says otherwise it is tried first: it spares
// the look-up of /proc/self/fd/N for every file.
std::atomic<bool> DescriptorLinksAllowed{true};

// Links the unnamed file open as `fd` at `at`.
bool LinkDescriptor(int fd, const std::string& at)
{
    if (DescriptorLinksAllowed) {
        if (::linkat(fd, "", AT_FDCWD, at.c_str(), AT_EMPTY_PATH) == 0) return true;
        // A kernel that refuses says ENOENT (or EPERM); other failures are
        // the link's own and /proc would say the same.
        if (errno != ENOENT && errno != EPERM) return false;
    }
    if (::linkat(AT_FDCWD, DescriptorName(fd).c_str(), AT_FDCWD, at.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    DescriptorLinksAllowed = false;
    return true;
}

} // namespace

void UseUnnamedFilesForTests(bool use)
{
    UnnamedFilesAllowed = use;
}

TFileCommit::TFileCommit(const std::string& finalPath)
{
    // A link at the name is the user's: the rename would replace the link
    // itself. Only one that leads to a device or a pipe is written through.
    struct stat entry {};
    const bool link = ::lstat(finalPath.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    struct stat info {};
    const bool exists = ::stat(finalPath.c_str(), &info) == 0;
    if (link && (!exists || S_ISREG(info.st_mode)))
        throw TFileError("Unable to create file \"" + finalPath + "\": it is a symbolic link, which is left as it is");
    if (exists) {
        if (S_ISDIR(info.st_mode)) throw TFileError(FileErrorText("Unable to create file", finalPath, EISDIR));
        if (!S_ISREG(info.st_mode)) {
            // A device or a pipe cannot be replaced by a file: it takes the
            // bytes itself. A pipe is opened only when a program reads from
            // it: waiting for one could last for ever.
            FFd = ::open(finalPath.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
            if (FFd < 0 && errno == ENXIO && S_ISFIFO(info.st_mode))
                throw TFileError("Unable to create file \"" + finalPath + "\": it is a pipe that no program reads from");
            if (FFd < 0) throw TFileError(FileErrorText("Unable to create file", finalPath, errno));
            ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
            FDirect = true;
            return;
        }
        // The rename would replace a file the user may not write: refused
        // as writing it in place was.
        if (::faccessat(AT_FDCWD, finalPath.c_str(), W_OK, AT_EACCESS) != 0)
            throw TFileError(FileErrorText("Unable to create file", finalPath, errno));
        FReplacing = true;
    }
    if (UnnamedFilesAllowed && DescriptorsHaveNames()) {
        // 0666: the user's umask decides, as for any new file.
        const std::string folder = FolderOf(finalPath);
        FFd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (FFd >= 0) {
            FUnnamed = true;
            FWorking = DescriptorName(FFd);
            // Only a replacement ever has a hidden name, for a moment: a
            // first write has no leftovers to look for.
            if (FReplacing) RemoveLeftoverSiblings(finalPath);
            return;
        }
        if (!HasNoUnnamedFiles(errno)) throw TFileError(FileErrorText("Unable to create file", finalPath, errno));
    }
    RemoveLeftoverSiblings(finalPath);
    // The lock tells later runs that this hidden file is in use, not left
    // over.
    FHidden = MakeHeldHiddenSibling(
        finalPath, "Unable to create file",
        [](const std::string& hidden) { return ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); },
        FFd);
    FWorking = FHidden;
}

TFileCommit::~TFileCommit()
{
    Discard();
}

TFileCommit::TFileCommit(TFileCommit&& other) noexcept
    : FHidden(std::exchange(other.FHidden, {})), FWorking(std::exchange(other.FWorking, {})),
      FFd(std::exchange(other.FFd, -1)), FDirect(other.FDirect), FUnnamed(other.FUnnamed),
      FReplacing(other.FReplacing), FTimed(other.FTimed), FTime(other.FTime)
{
}

TFileCommit& TFileCommit::operator=(TFileCommit&& other) noexcept
{
    if (this != &other) {
        Discard();
        FHidden = std::exchange(other.FHidden, {});
        FWorking = std::exchange(other.FWorking, {});
        FFd = std::exchange(other.FFd, -1);
        FDirect = other.FDirect;
        FUnnamed = other.FUnnamed;
        FReplacing = other.FReplacing;
        FTimed = other.FTimed;
        FTime = other.FTime;
    }
    return *this;
}

void TFileCommit::Reset() noexcept
{
    FFd = -1;
    FHidden.clear();
    FWorking.clear();
}

void TFileCommit::StartWriteback() noexcept
{
    if (FFd >= 0 && !FDirect) (void)::sync_file_range(FFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void TFileCommit::SetTime(const timespec& time)
{
    FTime = time;
    FTimed = true;
}

// After the last byte and before the name: a reader never sees the file
// with another time. A time that cannot be set leaves the file looking
// changed since, which asks before it is replaced: the safe side.
void TFileCommit::ApplyTime() noexcept
{
    if (!FTimed || FFd < 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, FTime};
    (void)::futimens(FFd, times);
}

void TFileCommit::Commit(const std::string& finalPath)
{
    if (FFd < 0) return;
    if (!FDirect) ApplyTime();
    if (FDirect) {
        const int fd = std::exchange(FFd, -1);
        Reset();
        if (::close(fd) != 0) throw TFileError(FileErrorText("Unable to close file", finalPath, errno));
        return;
    }
    if (FUnnamed && !FReplacing) {
        if (LinkDescriptor(FFd, finalPath)) {
            const int fd = std::exchange(FFd, -1);
            Reset();
            if (::close(fd) != 0) {
                // Linked, but the system says its data may not be whole.
                const int error = errno;
                ::unlink(finalPath.c_str());
                throw TFileError(FileErrorText("Unable to close file", finalPath, error));
            }
            return;
        }
        if (errno != EEXIST) {
            const int error = errno;
            Discard();
            throw TFileError(FileErrorText("Unable to save file", finalPath, error));
        }
        // Something of that name came meanwhile: replaced as any earlier
        // file is, or refused.
    } else if (!FUnnamed && !FReplacing) {
        const int fd = std::exchange(FFd, -1);
        int error = ::close(fd) != 0 ? errno : 0;
        const char* what = "Unable to close file";
        if (error == 0 && ::rename(FHidden.c_str(), finalPath.c_str()) != 0) {
            error = errno;
            what = "Unable to save file";
        }
        if (error != 0) {
            Discard();
            throw TFileError(FileErrorText(what, finalPath, error));
        }
        Reset();
        return;
    }
    try {
        LinkOver(finalPath);
    } catch (...) {
        Discard();
        throw;
    }
}

void TFileCommit::LinkOver(const std::string& finalPath)
{
    struct stat info {};
    if (::lstat(finalPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw TFileError(FileErrorText("Unable to save file", finalPath, EISDIR));
    // The rename may reach the disk before the data does: replacing a file
    // waits for the data first.
    if (::fdatasync(FFd) != 0) throw TFileError(FileErrorText("Unable to close file", finalPath, errno));
    if (FUnnamed) {
        // Locked before it has a name: another run never takes it for a
        // leftover.
        (void)::flock(FFd, LOCK_EX);
        FHidden = MakeHiddenSibling(finalPath, "Unable to save file",
                                    [&](const std::string& hidden) { return LinkDescriptor(FFd, hidden); });
    }
    if (::rename(FHidden.c_str(), finalPath.c_str()) != 0)
        throw TFileError(FileErrorText("Unable to save file", finalPath, errno));
    // Flushed already: closing cannot lose what is on the disk.
    ::close(std::exchange(FFd, -1));
    Reset();
    SyncFolderOf(finalPath);
}

void TFileCommit::Discard() noexcept
{
    if (FFd >= 0) ::close(FFd);
    if (!FHidden.empty()) ::unlink(FHidden.c_str());
    Reset();
}
