#pragma once

#include "core/commit.hpp"
#include "core/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/uio.h>

class TCommitQueue;

// Builds the text of a TFileError for `what` ("Unable to open file", ...) on
// `path`, with the reason errno gives.
std::string FileErrorText(const std::string& what, const std::string& path, int errorNumber);

// An existing file opened for reading only. Closed by its destructor.
class TInputFile {
public:
    enum class TLock { None, SharedNonBlocking };

    // Throws TFileError when the file cannot be opened (or, with
    // SharedNonBlocking, when another process holds an exclusive lock).
    explicit TInputFile(const std::string& path, TLock lock = TLock::None);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;
    TInputFile(TInputFile&& other) noexcept;
    TInputFile& operator=(TInputFile&& other) noexcept;

    // Reads until `size` bytes arrived or the file ended; returns the count.
    // Throws TFileError on a read error.
    std::size_t Read(void* buffer, std::size_t size);
    // The same at `offset`, leaving the file position alone: one system
    // call for readers that keep several places in one file.
    std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t size);
    void Seek(std::int64_t position);
    // Tells the system that `size` bytes at `offset` will be read soon, so
    // they come from the disk while the reader works on others. Advice only:
    // it never fails.
    void WillNeed(std::int64_t offset, std::uint64_t size) noexcept;
    std::int64_t Size() const;
    // Whether `other` is a handle on this very file (the same device and
    // inode), not merely one of the same name.
    bool SameFileAs(const TInputFile& other) const;
    // Closes now and reports a failure (the destructor cannot).
    void Close();

    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    int FFd = -1;
};

// A file written where no reader sees it and put in place by Commit() in
// one step (TFileCommit, core/commit.hpp): unnamed where the file system
// has such files, else under a hidden name beside its final one. Until then
// a file of the final name stays as it was, and the destructor removes only
// the new file, so a failed or interrupted operation leaves neither
// incomplete output nor a lost earlier file behind. When the commit
// replaces a file, the new data is flushed to the disk before it and the
// folder after it, so a power cut leaves the earlier file or the new one; a
// first write needs no flush and costs none. A final name that is a device
// or a pipe is written directly.
class TOutputFile {
public:
    // Throws TFileError naming `path` when the file cannot be made: a folder
    // of that name, a folder that takes no new file, an existing file the
    // user may not write.
    explicit TOutputFile(const std::string& path);
    // The same, committed through `commits` (core/commit_queue.hpp), which
    // must outlive it: a replacement's Commit() returns before the file is
    // in place, and its failure comes from the queue.
    TOutputFile(const std::string& path, TCommitQueue& commits);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    TOutputFile(TOutputFile&& other) noexcept;
    TOutputFile& operator=(TOutputFile&& other) noexcept;

    // Writes all of `size` bytes or throws TFileError.
    void Write(const void* data, std::size_t size);
    // Writes all the pieces one after the other, many with one system call,
    // or throws TFileError.
    void Write(const iovec* pieces, std::size_t count);
    // Writes all of `size` bytes at byte `offset` of the file, or throws
    // TFileError. The position of Write() stays where it was.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
    // Closes the file and gives it its final name. Throws TFileError naming
    // the final name when closing or renaming fails; the hidden file is then
    // removed.
    void Commit();
    // Closes and removes the new file now.
    void Discard() noexcept;
    // The modification time the file takes as it is put in place (a commit
    // stamp, core/commit_stamp.hpp); a device or a pipe keeps its own.
    void SetTime(const timespec& time) { FCommit.SetTime(time); }

    bool IsOpen() const { return Descriptor() >= 0; }
    // The final name: every message names it.
    const std::string& Path() const { return FPath; }
    // A name the file being written can be opened by until the commit: its
    // hidden name, or "/proc/self/fd/N" while it has none ("" when the final
    // name is written directly).
    const std::string& TemporaryPath() const { return FCommit.WorkingPath(); }
    // Open for reading and writing, for libraries that take a descriptor.
    int Descriptor() const { return FCommit.Descriptor(); }

private:
    // Throws when a stop was asked (StopAsked) and the bytes go straight to
    // a pipe or a device, whose reader may never take them.
    void GiveUpWhenStopped() const;

    std::string FPath;
    TFileCommit FCommit;
    TCommitQueue* FCommits = nullptr;
};

// Deletes a file, ignoring a missing one. Returns false on another failure.
bool RemoveFile(const std::string& path) noexcept;

bool FileExists(const std::string& path);

// Whether two names are one file: the same name, or names of one existing
// file (a link, "./", a second path to it).
bool NamesSameFile(const std::string& first, const std::string& second);

// The folder part of a file name: up to and including its last "/" ("" for
// a bare name).
std::string FolderOf(const std::string& path);

// `path` moved into `folder`: the same file name there. An empty `folder`
// leaves the path as it is; "out" and "out/" give "out/NAME".
std::string InFolder(const std::string& path, const std::string& folder);

// Whether a new file can be made in `folder` ("" for the current folder).
bool FolderTakesNewFiles(const std::string& folder);
