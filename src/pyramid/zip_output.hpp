#pragma once

#include "core/file_io.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The file a zip is written to, as minizip uses it: minizip writes each
// header field with a call of its own and goes back to every local header
// to fill in its CRC and sizes. Writes at the end are gathered in a buffer
// and go to the TOutputFile in large pieces; a write behind the end lands
// in the buffer or, for bytes already out, at their place in the file.
//
// Minizip is C and cannot pass an exception on, so nothing here throws
// after construction: the first failure (a TFileError of the TOutputFile,
// naming the final name) is kept, that call and every later one return
// false, and Failure() gives it to throw once minizip has returned.
class TZipOutput {
public:
    // Throws TFileError naming `path` when the hidden file cannot be made.
    explicit TZipOutput(const std::string& path);
    TZipOutput(const TZipOutput&) = delete;
    TZipOutput& operator=(const TZipOutput&) = delete;

    // Writes at Position() and moves past what it wrote.
    bool Write(const void* data, std::size_t size) noexcept;
    // Moves to `position`, which may not lie beyond what was written.
    bool SeekTo(std::uint64_t position) noexcept;
    std::uint64_t Position() const { return FPosition; }
    // How far the file goes: the end of what was written.
    std::uint64_t End() const { return FPendingStart + FPending.size(); }
    // Writes out what the buffer holds.
    bool Flush() noexcept;

    bool Failed() const { return static_cast<bool>(FFailure); }
    std::exception_ptr Failure() const { return FFailure; }

    // Removes the hidden file now; what is written afterwards (the rest of
    // an archive minizip is closing) is dropped, and succeeds.
    void Discard() noexcept;
    // Flushes and puts the file in place. Throws TFileError naming the final
    // name; the hidden file is then removed.
    void Commit();

    const std::string& Path() const { return FFile.Path(); }

private:
    void WriteHere(const std::uint8_t* bytes, std::size_t size);
    void Append(const std::uint8_t* bytes, std::size_t size);
    void WritePending();
    // Runs `step`, keeping what it throws. False when it threw or an
    // earlier step had.
    template <class TStep>
    bool Keep(TStep&& step) noexcept;

    TOutputFile FFile;
    // Written bytes not yet in the file: they begin at FPendingStart, and
    // the file holds everything before.
    std::vector<std::uint8_t> FPending;
    std::uint64_t FPendingStart = 0;
    std::uint64_t FPosition = 0;
    std::exception_ptr FFailure;
    bool FDiscarded = false;
};
