#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// Where the bytes of many pieces that grow at once (the compressed tiles
// of a pyramid under way) go once together they pass a budget: an unnamed
// file in the output's folder (O_TMPFILE; an unlinked one where the file
// system has none), so nothing of it is left whatever ends the run. The
// file is cut in blocks that pieces take and give back, so it grows only to
// what is spilled at once. Used from any thread.
class TSpillFile {
public:
    // Bytes in memory past `heldBudget` spill. `outputPath` is named in the
    // messages. Throws TFileError naming it when the file cannot be made.
    TSpillFile(const std::string& folder, std::uint64_t heldBudget, std::string outputPath);
    ~TSpillFile();
    TSpillFile(const TSpillFile&) = delete;
    TSpillFile& operator=(const TSpillFile&) = delete;

    // The first failure to write or read the file, as the user's message
    // naming the output, or "".
    std::string Fault() const;
    // What the pieces hold in memory now, and what ever went to the file.
    std::uint64_t HeldBytes() const { return std::uint64_t(std::max<std::int64_t>(0, FHeld.load())); }
    std::uint64_t SpilledBytes() const { return FSpilled.load(); }

    static constexpr std::size_t BlockBytes = 16 * 1024;

private:
    friend class TSpillBytes;
    bool OverBudget() const { return FHeld.load(std::memory_order_relaxed) > std::int64_t(FBudget); }
    void CountHeld(std::int64_t change) { FHeld.fetch_add(change, std::memory_order_relaxed); }
    // Appends to a piece's blocks, `used` bytes of which are filled.
    void Write(std::vector<std::uint32_t>& blocks, std::uint64_t used, const std::uint8_t* data, std::size_t size);
    // Reads `size` bytes of a piece from its byte `at` on.
    void Read(const std::vector<std::uint32_t>& blocks, std::uint64_t at, std::uint64_t size, std::uint8_t* out) const;
    void Release(std::vector<std::uint32_t>& blocks) noexcept;
    [[noreturn]] void Fail(const char* what, int error) const;

    int FFd = -1;
    std::uint64_t FBudget;
    std::string FOutputPath;
    std::atomic<std::int64_t> FHeld{0};
    std::atomic<std::uint64_t> FSpilled{0};
    mutable std::mutex FGuard;  // the blocks and the fault
    std::vector<std::uint32_t> FFreeBlocks;
    std::uint32_t FBlocks = 0;  // in the file
    mutable std::string FFault;
};

// The bytes of one piece: in memory, counted in its spill file's budget,
// and in that file once the budget is passed. Without a spill file, plain
// bytes in memory. One thread at a time.
class TSpillBytes {
public:
    TSpillBytes() = default;
    explicit TSpillBytes(TSpillFile* file) : FFile(file) {}
    ~TSpillBytes();
    TSpillBytes(TSpillBytes&& other) noexcept;
    TSpillBytes& operator=(TSpillBytes&& other) noexcept;

    // Throws TFileError when the spill file cannot take them,
    // std::bad_alloc when memory runs out.
    void Append(const std::uint8_t* data, std::size_t size);
    // No more bytes come: their spare room goes, and they leave memory if
    // the budget is passed.
    void Seal();
    std::uint64_t Size() const { return FSpilledSize + FHeldBytes.size(); }
    bool Spilled() const { return FSpilledSize > 0; }
    // All the bytes: those in memory as they are, or read back into
    // `buffer`. Throws TFileError when the file cannot be read.
    std::span<const std::uint8_t> View(std::vector<std::uint8_t>& buffer) const;
    // Up to `size` of the bytes from byte `at` on into `out`, read back
    // where they were spilled: how many (0 past the end). Throws TFileError
    // when the file cannot be read.
    std::size_t ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t size) const;
    // All the bytes as a vector of their own.
    std::vector<std::uint8_t> TakeAll();

    // Pieces smaller than this stay in memory until sealed, so that the
    // file is written in runs, not a few bytes at a time.
    static constexpr std::size_t SpillRunBytes = 1024;

private:
    void Spill();
    void Forget() noexcept;

    TSpillFile* FFile = nullptr;
    std::vector<std::uint8_t> FHeldBytes;  // after the spilled ones
    std::vector<std::uint32_t> FBlocks;
    std::uint64_t FSpilledSize = 0;
};
