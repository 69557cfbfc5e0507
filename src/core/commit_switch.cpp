/*
 * Swaps a set of finished entries in a hidden folder with those under their final names, so that
 * an interrupted swap can be carried on later. SwitchEntries first writes a record of names and
 * inodes, then moves the entries one by one, and reverses the moves already made when one fails.
 * CompleteRecordedSwitch reads that record and moves what still waits. Both rely on MoveIntoPlace
 * leaving the earlier entry in the hidden folder under the same name, so that only the inode tells
 * the two versions apart.
 */
#include "core/commit_switch.hpp"

#include "core/output_lock.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const RecordName = ".switch";

// Puts the hidden folder's `entry` at `to`; an earlier one of that name
// goes into the hidden folder, under the entry's name, in the same step.
bool MoveIntoPlace(int hidden, const std::string& entry, const std::string& to, bool& existed)
{
    struct stat info {};
    existed = ::lstat(to.c_str(), &info) == 0;
    if (!existed) {
        // RENAME_NOREPLACE fails if the name has appeared since the lstat, so a newcomer is not
        // overwritten. EINVAL means that the file system does not know the flag.
        if (::renameat2(hidden, entry.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        return errno == EINVAL && ::renameat(hidden, entry.c_str(), AT_FDCWD, to.c_str()) == 0;
    }
    if (::renameat2(hidden, entry.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system that cannot exchange: the earlier entry steps aside
    // into the hidden folder first.
    const std::string aside = ".earlier." + entry;
    if (::renameat(AT_FDCWD, to.c_str(), hidden, aside.c_str()) != 0) return false;
    if (::renameat(hidden, entry.c_str(), AT_FDCWD, to.c_str()) != 0 ||
        ::renameat(hidden, aside.c_str(), hidden, entry.c_str()) != 0) {
        // Putting the earlier entry back may change errno, and the caller needs the reason of the
        // first failure.
        const int error = errno;
        ::renameat(hidden, aside.c_str(), AT_FDCWD, to.c_str());
        errno = error;
        return false;
    }
    return true;
}

struct TMoved {
    std::string Entry;
    bool Existed = false;
};

void Undo(int hidden, const std::string& folder, const std::vector<TMoved>& moved) noexcept
{
    // The last move is taken back first. An exchange is its own inverse: a second one returns the
    // earlier entry to its name and the new one to the hidden folder. Where nothing was there
    // before, a plain rename back is enough.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const std::string placed = folder + it->Entry;
        if (!it->Existed ||
            ::renameat2(hidden, it->Entry.c_str(), AT_FDCWD, placed.c_str(), RENAME_EXCHANGE) != 0)
            ::renameat(AT_FDCWD, placed.c_str(), hidden, it->Entry.c_str());
    }
}

// Must run before the first move, while the names in the hidden folder still mean the new
// versions; a rename keeps the inode. Inode 812 of "a.dzi" is recorded as "812 a.dzi" and a NUL.
bool WriteRecord(int hidden, const std::vector<std::string>& entries, bool flush)
{
    std::string record;
    for (const std::string& entry : entries) {
        struct stat info {};
        if (::fstatat(hidden, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
        // NUL-separated: a name may hold any other byte.
        record += std::to_string(info.st_ino) + ' ' + entry + '\0';
    }
    const int fd = ::openat(hidden, RecordName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = ::write(fd, record.data(), record.size()) == ssize_t(record.size());
    if (written && flush) written = ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    // Syncing the file does not secure its name, so the folder is synced as well.
    if (written && flush) written = ::fsync(hidden) == 0;
    if (!written) errno = error;
    return written;
}

} // namespace

bool SwitchEntries(int hidden, const std::string& folder, const std::vector<std::string>& entries, bool flush)
{
    // The data reaches the disk before any name points to it.
    if (flush && ::syncfs(hidden) != 0) return false;
    if (!WriteRecord(hidden, entries, flush)) return false;
    std::vector<TMoved> moved;
    for (const std::string& entry : entries) {
        bool existed = false;
        if (!MoveIntoPlace(hidden, entry, folder + entry, existed)) {
            const int error = errno;
            Undo(hidden, folder, moved);
            ::unlinkat(hidden, RecordName, 0);
            errno = error;
            return false;
        }
        // Added only after its move succeeded, so Undo touches nothing that is still waiting.
        moved.push_back({entry, existed});
    }
    if (flush && !entries.empty()) SyncFolderOf(folder + entries.back());
    ::unlinkat(hidden, RecordName, 0);
    return true;
}

void CompleteRecordedSwitch(int hidden, const std::string& folder) noexcept
{
    const int fd = ::openat(hidden, RecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::string record;
    try {
        char block[4096];
        ssize_t got;
        while ((got = ::read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0) record.append(block, std::size_t(got));
        ::close(fd);
        // An item cut off before its NUL is not found, and so not acted on.
        for (std::size_t start = 0, end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
            const std::string line = record.substr(start, end - start);
            // The first space ends the number, so a name may hold spaces itself.
            const std::size_t space = line.find(' ');
            if (space == std::string::npos) break;
            const ino_t inode = ino_t(std::strtoull(line.c_str(), nullptr, 10));
            const std::string entry = line.substr(space + 1);
            struct stat placed {}, waiting {};
            // The new version is already in place; exchanging again would bring the earlier one
            // back.
            if (::lstat((folder + entry).c_str(), &placed) == 0 && placed.st_ino == inode) continue;
            if (::fstatat(hidden, entry.c_str(), &waiting, AT_SYMLINK_NOFOLLOW) != 0 || waiting.st_ino != inode)
                continue;
            bool existed = false;
            MoveIntoPlace(hidden, entry, folder + entry, existed);
        }
    } catch (const std::exception&) {
        // Out of memory: the leftover is removed as it is.
    }
    ::unlinkat(hidden, RecordName, 0);
}
