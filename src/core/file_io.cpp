/*
 * Reads and writes files through plain descriptors, turning a failed open, read or write into a
 * TFileError that names the path. TInputFile owns its descriptor, while TOutputFile writes to the
 * one its TFileCommit holds, until Commit() puts the file in place itself or hands that to a
 * queue. Reads and writes loop until the whole size is done, since one system call may move less.
 * The helpers at the end compare, split and test names.
 */
#include "core/file_io.hpp"

#include "core/commit_queue.hpp"
#include "core/hidden_sibling.hpp"
#include "core/stop_request.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

std::string FileErrorText(const std::string& what, const std::string& path, int errorNumber)
{
    return what + " \"" + path + "\": " + std::strerror(errorNumber);
}

// ---------------------------------------------------------------- TInputFile

TInputFile::TInputFile(const std::string& path, TLock lock) : FPath(path)
{
    // Without O_NONBLOCK, opening a pipe would wait for a writer that may
    // never come; only a regular file can be read as an image anyway.
    FFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) throw TFileError(FileErrorText("Unable to open file", path, errno));
    struct stat info {};
    // Keeps the reason before close can change errno; 0 means that `info` is filled in. The
    // destructor does not run for a constructor that throws, so each failure from here on closes
    // the descriptor by hand.
    const int kind = ::fstat(FFd, &info) == 0 ? 0 : errno;
    if (kind != 0 || !S_ISREG(info.st_mode)) {
        ::close(std::exchange(FFd, -1));
        if (kind != 0) throw TFileError(FileErrorText("Unable to open file", path, kind));
        // A folder opens for reading without an error, so its reason is supplied here.
        if (S_ISDIR(info.st_mode)) throw TFileError(FileErrorText("Unable to open file", path, EISDIR));
        throw TFileError("Unable to open file \"" + path + "\": it is not a regular file (a pipe or a device)");
    }
    ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
    // The lock belongs to the open file and goes when that is closed. LOCK_NB makes a held
    // exclusive lock fail at once instead of waiting.
    if (lock == TLock::SharedNonBlocking && ::flock(FFd, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        ::close(FFd);
        FFd = -1;
        if (error == EWOULDBLOCK)
            throw TFileError("Unable to open file \"" + path + "\": it is locked by another program");
        throw TFileError(FileErrorText("Unable to lock file", path, error));
    }
}

TInputFile::~TInputFile()
{
    // A closed or moved-from object holds -1 and has nothing to close.
    if (FFd >= 0) ::close(FFd);
}

TInputFile::TInputFile(TInputFile&& other) noexcept
    : FPath(std::move(other.FPath)), FFd(std::exchange(other.FFd, -1))
{
}

TInputFile& TInputFile::operator=(TInputFile&& other) noexcept
{
    // Without this test, moving an object to itself would close its own file.
    if (this != &other) {
        if (FFd >= 0) ::close(FFd);
        FPath = std::move(other.FPath);
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

namespace {

// Calls readSome(bytes, count, done) until `size` bytes arrived or the file
// ended; a signal's interruption is retried, an error thrown naming `path`.
template <class TReadSome>
std::size_t ReadFully(const std::string& path, void* buffer, std::size_t size, TReadSome&& readSome)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // `done` lets a reader work out its own offset. If 60 of 100 bytes arrive, the next call
        // asks for 40 at `bytes` + 60 with `done` 60.
        const ssize_t got = readSome(bytes + done, size - done, done);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw TFileError(FileErrorText("Unable to read file", path, errno));
        }
        // The end of the file is no error: the caller sees it as a count below `size`.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

std::size_t TInputFile::Read(void* buffer, std::size_t size)
{
    return ReadFully(FPath, buffer, size,
                     [this](char* at, std::size_t count, std::size_t) { return ::read(FFd, at, count); });
}

std::size_t TInputFile::ReadAt(std::int64_t offset, void* buffer, std::size_t size)
{
    return ReadFully(FPath, buffer, size, [this, offset](char* at, std::size_t count, std::size_t done) {
        // pread does not move the file position, so each round adds what has arrived: from offset
        // 1000 with 60 bytes done, it goes on at 1060.
        return ::pread(FFd, at, count, offset + std::int64_t(done));
    });
}

void TInputFile::WillNeed(std::int64_t offset, std::uint64_t size) noexcept
{
    (void)::posix_fadvise(FFd, offset, off_t(size), POSIX_FADV_WILLNEED);
}

void TInputFile::Seek(std::int64_t position)
{
    // The position counts from the start of the file. One beyond the end is accepted, and a later
    // Read then returns 0; a negative one throws.
    if (::lseek(FFd, position, SEEK_SET) < 0)
        throw TFileError(FileErrorText("Unable to seek in file", FPath, errno));
}

std::int64_t TInputFile::Size() const
{
    struct stat info {};
    // Asked anew at each call, so a file that has grown or shrunk gives its present size.
    if (::fstat(FFd, &info) != 0) throw TFileError(FileErrorText("Unable to measure file", FPath, errno));
    return static_cast<std::int64_t>(info.st_size);
}

bool TInputFile::SameFileAs(const TInputFile& other) const
{
    struct stat mine {}, theirs {};
    // When either handle cannot be examined, for example after Close(), the answer is false.
    if (::fstat(FFd, &mine) != 0 || ::fstat(other.FFd, &theirs) != 0) return false;
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void TInputFile::Close()
{
    if (FFd < 0) return;
    // Cleared before closing, so that the destructor does not close the number again after a
    // failure; by then it may belong to another file. A second Close() does nothing.
    const int fd = std::exchange(FFd, -1);
    if (::close(fd) != 0) throw TFileError(FileErrorText("Unable to close file", FPath, errno));
}

// --------------------------------------------------------------- TOutputFile

TOutputFile::TOutputFile(const std::string& path) : FPath(path), FCommit(path)
{
}

TOutputFile::TOutputFile(const std::string& path, TCommitQueue& commits)
    : FPath(path), FCommit(path), FCommits(&commits)
{
}

// The descriptor is held by FCommit, so the defaults are enough here.
TOutputFile::~TOutputFile() = default;
TOutputFile::TOutputFile(TOutputFile&& other) noexcept = default;
TOutputFile& TOutputFile::operator=(TOutputFile&& other) noexcept = default;

void TOutputFile::GiveUpWhenStopped() const
{
    // A pipe or a device may keep a write waiting for as long as its reader
    // likes; a stop must not wait with it. A file of our own is finished.
    if (FCommit.IsDirect() && StopAsked() != 0)
        throw TFileError(FileErrorText("Unable to write to file", FPath, EINTR));
}

void TOutputFile::Write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        GiveUpWhenStopped();
        const ssize_t put = ::write(Descriptor(), bytes, size);
        if (put < 0) {
            // The retry passes the stop check again, so a signal that asks for a stop ends a write
            // waiting on a pipe.
            if (errno == EINTR) continue;
            throw TFileError(FileErrorText("Unable to write to file", FPath, errno));
        }
        // No progress without an error would repeat forever, so it is reported as a full disk.
        if (put == 0) throw TFileError(FileErrorText("Unable to write to file", FPath, ENOSPC));
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void TOutputFile::Write(const iovec* pieces, std::size_t count)
{
    while (count > 0) {
        GiveUpWhenStopped();
        // writev refuses more than IOV_MAX pieces, so a longer list goes out in several rounds.
        const std::size_t chunk = std::min<std::size_t>(count, IOV_MAX);
        const ssize_t put = ::writev(Descriptor(), pieces, int(chunk));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw TFileError(FileErrorText("Unable to write to file", FPath, errno));
        }
        // After a short write (a full disk, a signal) the piece it ended in
        // is finished on its own, which reports a full disk.
        std::size_t left = static_cast<std::size_t>(put);
        // Counts the pieces written whole, while `left` shrinks to the bytes written of the next
        // one. With pieces of 10, 20 and 30 bytes and 15 written, `done` becomes 1 and `left` 5;
        // Write() sends the other 15 bytes of the second piece, and the next round starts at the
        // third. Empty pieces are passed over.
        std::size_t done = 0;
        while (done < chunk && left >= pieces[done].iov_len) left -= pieces[done++].iov_len;
        if (done < chunk) {
            Write(static_cast<const char*>(pieces[done].iov_base) + left, pieces[done].iov_len - left);
            ++done;
        }
        pieces += done;
        count -= done;
    }
}

void TOutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        GiveUpWhenStopped();
        // The offset is given with each call and moves on with the data. A pipe has no offsets, so
        // pwrite fails there and this throws.
        const ssize_t put = ::pwrite(Descriptor(), bytes, size, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw TFileError(FileErrorText("Unable to write to file", FPath, errno));
        }
        if (put == 0) throw TFileError(FileErrorText("Unable to write to file", FPath, ENOSPC));
        bytes += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
}

void TOutputFile::Commit()
{
    // With a queue, FCommit is moved away, so nothing may be written through this object
    // afterwards.
    if (FCommits != nullptr)
        FCommits->Commit(std::move(FCommit), FPath);
    else
        FCommit.Commit(FPath);
}

void TOutputFile::Discard() noexcept
{
    FCommit.Discard();
}

// ------------------------------------------------------------------- helpers

bool RemoveFile(const std::string& path) noexcept
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    // stat follows links: a link whose target is missing counts as absent, and one to a folder is
    // not a file. A pipe or a device does count.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool NamesSameFile(const std::string& first, const std::string& second)
{
    // Equal names match even when no such file exists yet. Different spellings match only if both
    // can be found, since the comparison needs their device and inode.
    if (first == second) return true;
    struct stat one {}, other {};
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of('/');
    // The slash is kept, so that a name can be appended directly: "/data/a.raw" gives "/data/".
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string InFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty()) return path;
    // FolderOf keeps the slash, so its length is where the bare name starts: "/data/a.raw" with
    // folder "out" leaves "a.raw" and gives "out/a.raw".
    const std::string name = path.substr(FolderOf(path).size());
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool FolderTakesNewFiles(const std::string& folder)
{
    // Making a file is the only sure test: permission bits do not bind
    // root, and a read-only or special file system refuses whatever they say.
    const auto create = [](const std::string& path) {
        // O_EXCL makes the call fail on a name already taken, so the test does not open, and later
        // delete, a file that was there before.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    };
    try {
        const std::string made =
            MakeHiddenSibling(InFolder("probe", folder.empty() ? "." : folder), "Unable to create file", create);
        ::unlink(made.c_str());
        return true;
    } catch (const TFileError&) {
        // Only a TFileError means that the folder takes no file; other exceptions, such as running
        // out of memory, go on to the caller.
        return false;
    }
}
