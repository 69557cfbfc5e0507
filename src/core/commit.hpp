#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

// How every output takes its place: written where no reader sees it, then
// given its final name in one step, so that a failed, stopped or killed run
// leaves the earlier output as it was and no incomplete one. Replacing
// something flushes the new data to the disk before the rename and the
// folder after it, so a power cut leaves the earlier output or the new one;
// a first write needs no flush and costs none. An entry of another kind in
// the way (a folder where a file goes, a link, what another program wrote)
// is refused and left as it was.

// One file on its way to `finalPath` (a whole output, a tile, a zip).
// Where the file system has them, the file is made without a name
// (O_TMPFILE) and linked under its final name when complete: a killed run
// leaves nothing at all. Where a file of the final name exists, the
// complete file is linked under a hidden name beside it and renamed over
// it. Elsewhere the file is written under a hidden name (".NAME.XXXXXXXX.part",
// locked while it is written) from the start; a killed run's is removed by
// the next run of the name. A final name that is a device or a pipe is
// written directly.
class TFileCommit {
public:
    TFileCommit() = default;
    // Throws TFileError "Unable to create file" naming `finalPath` when the
    // file cannot be made: a folder of that name, a folder that takes no new
    // file, an existing file the user may not write, a pipe no program reads.
    explicit TFileCommit(const std::string& finalPath);
    ~TFileCommit();
    TFileCommit(const TFileCommit&) = delete;
    TFileCommit& operator=(const TFileCommit&) = delete;
    TFileCommit(TFileCommit&& other) noexcept;
    TFileCommit& operator=(TFileCommit&& other) noexcept;

    // Open for reading and writing (-1 once committed or discarded).
    int Descriptor() const { return FFd; }
    // Whether the bytes go straight to a device or a pipe.
    bool IsDirect() const { return FDirect; }
    // A name the file can be opened by while it is written: its hidden
    // name, or "/proc/self/fd/N" while it has none; "" when written
    // directly or no longer open.
    const std::string& WorkingPath() const { return FWorking; }
    // Whether Commit will replace a file and so wait for the disk: the
    // data first, the folder after the rename.
    bool WaitsForTheDisk() const { return FFd >= 0 && FReplacing && !FDirect; }
    // Has the disk start writing what was written so far, without waiting
    // for it: the flush of the commit then finds most of it done. Advice
    // only: it never fails.
    void StartWriteback() noexcept;
    // The modification time the file takes just before its name (the
    // commit stamp, core/commit_stamp.hpp); a file written directly keeps
    // its own.
    void SetTime(const timespec& time);
    // Closes the file and gives it its final name. Throws TFileError naming
    // the final name when closing or naming fails; the file is then gone.
    // May run on another thread than the writing did, one thread at a time.
    void Commit(const std::string& finalPath);
    // Closes the file now; it is gone unless it was written directly.
    void Discard() noexcept;

private:
    void Reset() noexcept;
    void LinkOver(const std::string& finalPath);
    void ApplyTime() noexcept;

    std::string FHidden;   // the hidden name it has, "" when unnamed or direct
    std::string FWorking;  // see WorkingPath
    int FFd = -1;
    bool FDirect = false;
    bool FUnnamed = false;
    bool FReplacing = false;  // a file of the final name existed when this one was made
    bool FTimed = false;      // FTime is given on Commit
    timespec FTime{};
};

// Tests: false makes new files take hidden names from the start, as where
// the file system has no unnamed files; true (the default) uses them where
// it has.
void UseUnnamedFilesForTests(bool use);

// The entries of one output side by side (a pyramid: NAME.dzi, NAME_files/,
// NAME.html, ...), written in one hidden folder beside them and switched
// into place together, as commit_switch.hpp describes. The hidden folder is
// locked while this lives; making it first removes what killed runs of
// `mainPath` left (completing a switch they recorded). Two runs of one
// output switch one after the other (TOutputLock), each whole.
class TFolderCommit {
public:
    // Whether `path`, an entry of the same kind as the new one (a file for
    // a file, a folder for a folder, no link) under the name `entry`, is an
    // earlier output of this kind that may be replaced.
    using TReplaceable = std::function<bool(const std::string& path, const std::string& entry)>;

    // Throws TFileError naming `mainPath` when the hidden folder cannot be
    // made.
    explicit TFolderCommit(const std::string& mainPath);
    ~TFolderCommit();
    TFolderCommit(const TFolderCommit&) = delete;
    TFolderCommit& operator=(const TFolderCommit&) = delete;

    // Writes the file `relativePath` ("NAME_files/12/3_4.jpg") in the hidden
    // folder, making the folders on its way. Throws TFileError naming where
    // the file goes.
    void WriteFile(const std::string& relativePath, std::span<const std::uint8_t> bytes);
    // The same for a file of `size` bytes that `read` gives in pieces, so
    // that a large one never lies whole in memory: each call gives the next
    // bytes, in the room of up to `pieceBytes` it is handed (`asked` of it
    // at most) or wherever they already lie.
    using TPieceReader = std::function<std::span<const std::uint8_t>(std::uint8_t* room, std::size_t asked)>;
    void WriteFile(const std::string& relativePath, std::uint64_t size, std::size_t pieceBytes,
                   const TPieceReader& read);
    // Gives the file `relativePath` written so far the modification time
    // `time` (a commit stamp) before it is put in place. Throws TFileError
    // naming where the file goes.
    void SetFileTime(const std::string& relativePath, const timespec& time);
    // Puts the top-level `entries` in place in that order (a reader's way
    // in last). An entry in the way that is of another kind or not
    // `replaceable` is refused with TFileError "Unable to save "PATH":
    // `refusal`", and nothing changes; so it is when a move fails ("Unable
    // to save" `mainPath`). The hidden folder is removed either way.
    // Returns the entries' final paths, the last first.
    std::vector<std::string> Commit(const std::vector<std::string>& entries, const TReplaceable& replaceable,
                                    const std::string& refusal);

private:
    void MakeParents(const std::string& relativePath);
    void RemoveHidden() noexcept;

    std::string FMainPath;
    std::string FFolder;  // where the entries go, "" or ending in '/'
    std::string FHidden;
    int FHiddenFd = -1;
    std::unordered_set<std::string> FMadeFolders;  // made inside the hidden one
};
