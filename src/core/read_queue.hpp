#pragma once

#include "core/file_io.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Byte ranges of one file read ahead of their use, many at a time, straight
// from the disk into memory of their own (io_uring, O_DIRECT): a reader that
// says which ranges it will read (Ask) and takes them later (Take, Hold)
// keeps the disk busy with up to 32 reads at once and spares the kernel the
// page cache's bookkeeping, which on scattered reads costs more than the
// disk. A range already in the page cache is declined: an ordinary read
// copies it from there faster.
//
// The reads are sent and their ends taken in by a thread of the queue's own
// that does nothing else: the kernel ends a read on the thread that sent
// it, and a thread busy converting rows would hold the others up. It waits
// for the disk, not on the processors, so it is no task of the worker pool.
//
// Several handles on the file share one queue from several threads: a range
// asked through one may be taken through another. Nothing is opened before
// the first Ask; where the system reads this file no such way (no io_uring,
// no direct reads on its file system, a file replaced meanwhile), every Ask
// declines and readers read as they would without the queue. Memory: the
// ranges asked and not yet taken, at most 16 MiB.
class TReadQueue {
public:
    // For the file `file` is open on. Opens nothing yet.
    explicit TReadQueue(const TInputFile& file);
    // Waits for the reads under way.
    ~TReadQueue();
    TReadQueue(const TReadQueue&) = delete;
    TReadQueue& operator=(const TReadQueue&) = delete;

    // Starts reading `size` bytes at `offset`, unless they are in the page
    // cache, overlap a range asked before, pass the memory the queue may
    // hold, or the system cannot read this way. Returns whether they are
    // asked (true also when they were already). Advice: never fails.
    bool Ask(std::uint64_t offset, std::size_t size) noexcept;
    // When `size` bytes at `offset` lie inside a range asked: waits until
    // it is read, copies them to `to` and returns how many the file holds
    // (fewer at its end). Nothing when they were not asked or the queue
    // could not read them after all: the caller reads them itself. Throws
    // TFileError naming the file when reading them failed (every taker
    // waiting for them). A range is let go once all its bytes were taken.
    std::optional<std::size_t> Take(std::uint64_t offset, std::size_t size, void* to);

    // Bytes of a range as Hold found them, read where the queue read them:
    // the range stays until this goes.
    class THeldBytes {
    public:
        THeldBytes() = default;
        THeldBytes(THeldBytes&& other) noexcept { *this = std::move(other); }
        THeldBytes& operator=(THeldBytes&& other) noexcept;
        ~THeldBytes() { Release(); }
        // Empty: the bytes were not asked; the caller reads them itself.
        explicit operator bool() const { return FQueue != nullptr; }
        const std::uint8_t* Data() const { return FData; }
        // Fewer than asked where the file ends.
        std::size_t Size() const { return FSize; }
        void Release() noexcept;

    private:
        friend class TReadQueue;
        TReadQueue* FQueue = nullptr;
        std::uint64_t FKey = 0;  // the range's offset
        std::size_t FAsked = 0;
        const std::uint8_t* FData = nullptr;
        std::size_t FSize = 0;
    };
    // Take without the copy, for a caller that reads the bytes once.
    THeldBytes Hold(std::uint64_t offset, std::size_t size);

    // Reads at most this many ranges at once.
    static constexpr unsigned Depth = 32;
    // The bytes of the ranges asked and not yet taken, at most.
    static constexpr std::size_t MaxHeldBytes = 16 << 20;

    // For tests: how many ranges were read through the queue so far, and
    // whether it reads at all here (after the first Ask).
    std::uint64_t RangesRead() const;
    bool Reads() const;
    // Ranges every queue has read so far: what tests measure which way a
    // source read by.
    static inline std::atomic<std::uint64_t> RangesReadByAll{0};
    // For tests: the next read the queue sends fails with `errorNumber`, as
    // the disk's would (0: none fails).
    void FailNextReadForTests(int errorNumber);

private:
    struct TSystem;
    enum class TState { Waiting, Reading, Read, Declined, Failed };
    struct TAligned {
        void operator()(std::uint8_t* bytes) const noexcept;
    };
    // Memory a read fills; used again and again, since the kernel would
    // clear every fresh page a direct read lands in.
    struct TBuffer {
        std::unique_ptr<std::uint8_t, TAligned> Bytes;
        std::size_t Capacity = 0;
    };
    struct TRange {
        std::size_t Size = 0;
        std::uint64_t Start = 0;  // of the aligned read
        std::size_t Length = 0;   // of the aligned read
        TState State = TState::Waiting;
        TBuffer Buffer;
        std::size_t Got = 0;     // bytes read from Start on
        int Error = 0;           // the read's failure (before it ends: one a test asked for)
        std::size_t Taken = 0;   // bytes taken so far
        unsigned Holders = 0;    // THeldBytes reading Buffer
        unsigned Waiters = 0;    // takers waiting for the read to end
        std::condition_variable Ended;
    };
    using TRanges = std::map<std::uint64_t, TRange>;

    bool OpenLocked() noexcept;
    bool InPageCache(std::uint64_t offset, std::size_t size);
    // The reader thread: sends waiting ranges while fewer than Depth are
    // under way, and takes in the reads that ended.
    void ReadAll();
    void SendLocked();
    void EndRead(std::uint64_t key, int result);
    // Tells the reader thread that ranges wait, when it waits for the disk
    // with room for more.
    void WakeReaderLocked();
    // The ring no longer works: ranges not read are declined.
    void GiveUpLocked();
    void LetGoLocked(TRanges::iterator range);
    void ReleaseHeld(std::uint64_t key, std::size_t asked) noexcept;
    bool GiveBufferLocked(TRange& range);
    void KeepBufferLocked(TBuffer& buffer);

    std::string FPath;
    TInputFile::TIdentity FIdentity;
    mutable std::mutex FGuard;
    std::condition_variable FWanted;   // ranges wait, or the queue closes
    std::unique_ptr<TSystem> FSystem;  // the reader thread in it runs until the queue goes
    bool FOpenTried = false;
    bool FNoAsks = false;   // the queue takes no more ranges
    bool FBroken = false;   // the ring failed: nothing is sent any more
    bool FClosing = false;
    bool FReaderInRing = false;  // the reader thread waits for the disk
    bool FWakeSent = false;      // and has been told to come back
    TRanges FRanges;
    std::deque<std::uint64_t> FWaiting;  // asked, not sent yet, in order
    unsigned FInKernel = 0;              // sent and not ended
    std::size_t FHeldBytes = 0;
    std::uint64_t FRangesRead = 0;
    int FFailNext = 0;
    std::vector<TBuffer> FSpare;         // buffers no range holds
    std::vector<TBuffer> FUnsafeToFree;  // buffers of reads that may never end
    std::vector<unsigned char> FResident;
};
