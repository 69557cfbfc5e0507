#include "core/commit.hpp"

#include "core/commit_switch.hpp"
#include "core/file_io.hpp"
#include "core/hidden_sibling.hpp"
#include "core/output_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Whether what is at `path` is of the kind `hidden` holds as `entry`: a
// file for a file, a folder for a folder. A link is of neither kind.
bool SameKind(int hidden, const std::string& entry, const struct stat& there)
{
    struct stat made {};
    if (::fstatat(hidden, entry.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(made.st_mode)) return S_ISREG(there.st_mode);
    return S_ISDIR(made.st_mode) && S_ISDIR(there.st_mode);
}

} // namespace

TFolderCommit::TFolderCommit(const std::string& mainPath) : FMainPath(mainPath), FFolder(FolderOf(mainPath))
{
    // Everything is written in this one hidden folder: all a killed run
    // leaves, removed by the next run of the name once it has completed
    // the switch the killed run recorded there. The lock on the hidden
    // folder tells later runs that it is in use, not left over.
    const TOutputLock lock(mainPath);
    RemoveLeftoverSiblings(mainPath);
    FHidden = MakeHeldHiddenFolder(mainPath, "Unable to create folder", FHiddenFd);
}

TFolderCommit::~TFolderCommit()
{
    RemoveHidden();
}

void TFolderCommit::RemoveHidden() noexcept
{
    // Removed while still locked: another run never finds it unheld.
    if (FHiddenFd < 0) return;
    RemoveHiddenFolder(FHidden, FHiddenFd);
    ::close(std::exchange(FHiddenFd, -1));
    FHidden.clear();
}

void TFolderCommit::MakeParents(const std::string& relativePath)
{
    for (std::size_t slash = relativePath.find('/'); slash != std::string::npos;
         slash = relativePath.find('/', slash + 1)) {
        std::string folder = relativePath.substr(0, slash);
        if (FMadeFolders.contains(folder)) continue;
        if (::mkdirat(FHiddenFd, folder.c_str(), 0777) != 0 && errno != EEXIST)
            throw TFileError(FileErrorText("Unable to create folder", FFolder + folder, errno));
        FMadeFolders.insert(std::move(folder));
    }
}

namespace {

// Writes all of `size` bytes to `fd`; false with errno set when it cannot.
bool WriteAllTo(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            if (put == 0) errno = ENOSPC;
            return false;
        }
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

} // namespace

void TFolderCommit::WriteFile(const std::string& relativePath, std::span<const std::uint8_t> bytes)
{
    bool first = true;
    // The bytes lie where they are: one piece, no room for it.
    WriteFile(relativePath, bytes.size(), 0, [&](std::uint8_t*, std::size_t) -> std::span<const std::uint8_t> {
        return std::exchange(first, false) ? bytes : std::span<const std::uint8_t>();
    });
}

void TFolderCommit::WriteFile(const std::string& relativePath, std::uint64_t size, std::size_t pieceBytes,
                              const TPieceReader& read)
{
    MakeParents(relativePath);
    const std::string finalName = FFolder + relativePath;
    const int fd = ::openat(FHiddenFd, relativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw TFileError(FileErrorText("Unable to create file", finalName, errno));
    struct TClosed {
        int Fd;
        ~TClosed()
        {
            if (Fd >= 0) ::close(Fd);
        }
    } open{fd};
    std::vector<std::uint8_t> room(std::size_t(std::min<std::uint64_t>(size, pieceBytes)));
    for (std::uint64_t left = size; left > 0;) {
        const std::span<const std::uint8_t> piece =
            read(room.data(), std::size_t(std::min<std::uint64_t>(left, room.size())));
        const int error = piece.empty() || piece.size() > left      ? EIO
                          : WriteAllTo(fd, piece.data(), piece.size()) ? 0
                                                                       : errno;
        if (error != 0) throw TFileError(FileErrorText("Unable to write to file", finalName, error));
        left -= piece.size();
    }
    if (::close(std::exchange(open.Fd, -1)) != 0)
        throw TFileError(FileErrorText("Unable to write to file", finalName, errno));
}

void TFolderCommit::SetFileTime(const std::string& relativePath, const timespec& time)
{
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    if (::utimensat(FHiddenFd, relativePath.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw TFileError(FileErrorText("Unable to write to file", FFolder + relativePath, errno));
}

std::vector<std::string> TFolderCommit::Commit(const std::vector<std::string>& entries,
                                               const TReplaceable& replaceable, const std::string& refusal)
{
    bool replacing = false;
    {
        // Two runs of one output switch one after the other, each whole.
        const TOutputLock lock(FMainPath);
        for (const std::string& entry : entries) {
            const std::string path = FFolder + entry;
            struct stat there {};
            if (::lstat(path.c_str(), &there) != 0 && errno == ENOENT) continue;
            if (!SameKind(FHiddenFd, entry, there) || !replaceable(path, entry)) {
                RemoveHidden();
                throw TFileError("Unable to save \"" + path + "\": " + refusal);
            }
            replacing = true;
        }
        if (!SwitchEntries(FHiddenFd, FFolder, entries, replacing)) {
            const int error = errno;
            RemoveHidden();
            throw TFileError(FileErrorText("Unable to save", FMainPath, error));
        }
    }
    RemoveHidden();  // now holding the earlier entries
    std::vector<std::string> paths;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) paths.push_back(FFolder + *it);
    return paths;
}
