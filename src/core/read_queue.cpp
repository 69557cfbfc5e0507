#include "core/read_queue.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/stat.h>
#include <liburing.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

// The file opened for direct reads, the ring that carries them, a map of
// the file that tells which of its pages are in the page cache (mincore
// reads nothing), and the reader thread with the event that wakes it while
// it waits for the disk.
struct TReadQueue::TSystem {
    int Fd = -1;
    io_uring Ring{};
    bool RingUp = false;
    int Wake = -1;
    void* Map = MAP_FAILED;
    std::size_t MapBytes = 0;
    std::uint64_t FileSize = 0;
    std::size_t OffsetAlign = 4096;  // what direct reads ask of offsets and lengths
    std::size_t MemoryAlign = 4096;  // and of the memory they fill
    std::thread Reader;

    TSystem() = default;
    TSystem(const TSystem&) = delete;
    TSystem& operator=(const TSystem&) = delete;
    ~TSystem()
    {
        if (RingUp) io_uring_queue_exit(&Ring);
        if (Wake >= 0) ::close(Wake);
        if (Map != MAP_FAILED) ::munmap(Map, MapBytes);
        if (Fd >= 0) ::close(Fd);
    }
};

namespace {

// The completion of the wake event's poll, told from the reads' (whose keys
// are offsets in the file).
constexpr std::uint64_t WakeKey = UINT64_MAX;

std::uint64_t RoundDown(std::uint64_t value, std::uint64_t unit) { return value / unit * unit; }
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Failures that say the system will not read this file this way (the
// caller then reads it as usual), not that the disk failed.
bool MeansNotThisWay(int error)
{
    return error == EINVAL || error == EOPNOTSUPP || error == EAGAIN || error == EINTR || error == ECANCELED;
}

// Puts the poll of the wake event in the ring (sent with the next reads).
bool ArmWake(io_uring& ring, int wake)
{
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    if (!sqe) return false;
    io_uring_prep_poll_add(sqe, wake, POLLIN);
    io_uring_sqe_set_data64(sqe, WakeKey);
    return true;
}

} // namespace

void TReadQueue::TAligned::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

TReadQueue::TReadQueue(const TInputFile& file) : FPath(file.Path()), FIdentity(file.Identity()) {}

TReadQueue::~TReadQueue()
{
    std::unique_lock lock(FGuard);
    if (!FSystem) return;
    FClosing = true;
    WakeReaderLocked();
    lock.unlock();
    // The reader waits for the reads under way: the kernel writes into
    // their memory until each ends.
    FSystem->Reader.join();
    lock.lock();
    if (FInKernel > 0 || FBroken) {
        // Reads that may never have ended keep their memory: left, not freed.
        for (auto& [offset, range] : FRanges)
            if (range.State == TState::Reading) (void)range.Buffer.Bytes.release();
        for (auto& buffer : FUnsafeToFree) (void)buffer.Bytes.release();
    }
    FSystem.reset();
}

bool TReadQueue::OpenLocked() noexcept
{
    FOpenTried = true;
    if (FIdentity == TInputFile::TIdentity{}) return false;
    try {
        auto system = std::make_unique<TSystem>();
        // O_NONBLOCK: should the name now be a pipe, opening does not wait.
        system->Fd = ::open(FPath.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK);
        if (system->Fd < 0) return false;
        struct stat info {};
        if (::fstat(system->Fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            TInputFile::TIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)} != FIdentity)
            return false;
        system->FileSize = std::uint64_t(info.st_size);
        // The alignment the file system asks of direct reads where it tells;
        // else a page, which every file system that reads directly accepts.
        struct statx extended {};
        if (::statx(system->Fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &extended) == 0 &&
            (extended.stx_mask & STATX_DIOALIGN) != 0) {
            if (extended.stx_dio_offset_align == 0) return false;  // no direct reads here
            system->OffsetAlign = extended.stx_dio_offset_align;
            system->MemoryAlign = std::max<std::size_t>(4096, extended.stx_dio_mem_align);
        }
        system->Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (system->Wake < 0) return false;
        // Room for every read at once and the wake event's poll.
        if (io_uring_queue_init(2 * Depth, &system->Ring, 0) != 0) return false;
        system->RingUp = true;
        if (system->FileSize > 0) {
            system->MapBytes = std::size_t(system->FileSize);
            system->Map = ::mmap(nullptr, system->MapBytes, PROT_READ, MAP_SHARED, system->Fd, 0);
        }
        if (!ArmWake(system->Ring, system->Wake)) return false;
        system->Reader = std::thread([this] { ReadAll(); });
        FSystem = std::move(system);
        return true;
    } catch (...) {
        return false;  // no thread to read with: read as usual
    }
}

bool TReadQueue::InPageCache(std::uint64_t offset, std::size_t size)
{
    if (FSystem->Map == MAP_FAILED || offset + size > FSystem->MapBytes) return false;
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = RoundDown(offset, page), end = RoundUp(offset + size, page);
    FResident.resize(std::size_t((end - first) / page));
    if (::mincore(static_cast<std::uint8_t*>(FSystem->Map) + first, std::size_t(end - first), FResident.data()) != 0)
        return false;
    return std::all_of(FResident.begin(), FResident.end(), [](unsigned char page) { return (page & 1) != 0; });
}

bool TReadQueue::Ask(std::uint64_t offset, std::size_t size) noexcept
{
    try {
        std::lock_guard lock(FGuard);
        if (size == 0 || size > MaxHeldBytes / 4 || FNoAsks) return false;
        if (!FOpenTried && !OpenLocked()) FNoAsks = true;
        if (FNoAsks) return false;
        const auto next = FRanges.lower_bound(offset);
        if (next != FRanges.end() && next->first == offset)
            return next->second.Size == size && next->second.State != TState::Declined;
        if (next != FRanges.end() && next->first < offset + size) return false;
        if (next != FRanges.begin()) {
            const auto before = std::prev(next);
            if (before->first + before->second.Size > offset) return false;
        }
        if (InPageCache(offset, size)) return false;
        const std::uint64_t start = RoundDown(offset, FSystem->OffsetAlign);
        const std::size_t length = std::size_t(RoundUp(offset + size, FSystem->OffsetAlign) - start);
        if (FHeldBytes + length > MaxHeldBytes) return false;
        FWaiting.push_back(offset);
        TRange& range = FRanges[offset];
        range.Size = size;
        range.Start = start;
        range.Length = length;
        FHeldBytes += length;
        WakeReaderLocked();
        return true;
    } catch (...) {
        return false;  // out of memory: read as usual
    }
}

void TReadQueue::WakeReaderLocked()
{
    FWanted.notify_one();
    if (FReaderInRing && !FWakeSent && (FInKernel < Depth || FClosing)) {
        const std::uint64_t one = 1;
        FWakeSent = ::write(FSystem->Wake, &one, sizeof one) == sizeof one;
    }
}

void TReadQueue::ReadAll()
{
    std::unique_lock lock(FGuard);  // FSystem is set once the opener lets go of it
    io_uring& ring = FSystem->Ring;
    for (;;) {
        if (!FClosing) SendLocked();
        if (FClosing && (FInKernel == 0 || FBroken)) return;
        if (FBroken || (FInKernel == 0 && FWaiting.empty())) {
            FWanted.wait(lock);
            continue;
        }
        FReaderInRing = true;
        FWakeSent = false;
        lock.unlock();
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe(&ring, &cqe);
        lock.lock();
        FReaderInRing = false;
        if (waited < 0 && waited != -EINTR && waited != -EAGAIN && waited != -ETIME) {
            GiveUpLocked();
            continue;
        }
        unsigned head = 0, seen = 0;
        bool rearm = false;
        io_uring_for_each_cqe(&ring, head, cqe)
        {
            if (cqe->user_data == WakeKey) {
                std::uint64_t count = 0;
                rearm = ::read(FSystem->Wake, &count, sizeof count) >= 0 || errno == EAGAIN;
            } else {
                EndRead(cqe->user_data, cqe->res);
            }
            ++seen;
        }
        io_uring_cq_advance(&ring, seen);
        // Without its poll the reader still comes back with each read that
        // ends, only later for ranges asked meanwhile.
        if (rearm) ArmWake(ring, FSystem->Wake);
    }
}

void TReadQueue::SendLocked()
{
    if (FBroken) return;
    io_uring& ring = FSystem->Ring;
    while (!FWaiting.empty() && FInKernel < Depth) {
        const auto found = FRanges.find(FWaiting.front());
        if (found == FRanges.end() || found->second.State != TState::Waiting) {
            FWaiting.pop_front();
            continue;
        }
        TRange& range = found->second;
        if (!range.Buffer.Bytes && !GiveBufferLocked(range)) {
            range.State = TState::Declined;
            FWaiting.pop_front();
            if (range.Waiters > 0) range.Ended.notify_all();
            continue;
        }
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        if (!sqe) break;
        io_uring_prep_read(sqe, FSystem->Fd, range.Buffer.Bytes.get(), unsigned(range.Length), range.Start);
        io_uring_sqe_set_data64(sqe, found->first);
        range.Error = std::exchange(FFailNext, 0);  // the failure a test asked for
        range.State = TState::Reading;
        ++FInKernel;
        FWaiting.pop_front();
    }
    if (io_uring_sq_ready(&ring) == 0) return;
    // Only this thread sends: the ranges sent stay as they are unlocked.
    FGuard.unlock();
    const int sent = io_uring_submit(&ring);
    FGuard.lock();
    // A busy kernel takes them at the next call; anything else is a ring
    // that no longer works.
    if (sent < 0 && sent != -EAGAIN && sent != -EBUSY && sent != -EINTR) GiveUpLocked();
}

void TReadQueue::EndRead(std::uint64_t key, int result)
{
    --FInKernel;
    const auto found = FRanges.find(key);
    if (found == FRanges.end()) return;
    TRange& range = found->second;
    if (range.Error != 0) result = -range.Error;
    if (result >= 0) {
        range.Got = std::size_t(result);
        // Short only where the file ends; short elsewhere (the file cut
        // meanwhile) is left to an ordinary read to tell.
        const std::uint64_t inFile = FSystem->FileSize > range.Start ? FSystem->FileSize - range.Start : 0;
        range.State = range.Got < std::min<std::uint64_t>(range.Length, inFile) ? TState::Declined : TState::Read;
        if (range.State == TState::Read) {
            ++FRangesRead;
            ++RangesReadByAll;
        }
    } else if (MeansNotThisWay(-result)) {
        range.State = TState::Declined;
        if (-result == EINVAL || -result == EOPNOTSUPP) FNoAsks = true;
    } else {
        range.State = TState::Failed;
        range.Error = -result;
    }
    if (range.State != TState::Read) KeepBufferLocked(range.Buffer);
    // Only the takers of this range wake.
    if (range.Waiters > 0) range.Ended.notify_all();
}

bool TReadQueue::GiveBufferLocked(TRange& range)
{
    // The one given back last, whose memory the processor's cache may still
    // hold.
    const auto spare = std::find_if(FSpare.rbegin(), FSpare.rend(),
                                    [&](const TBuffer& buffer) { return buffer.Capacity >= range.Length; });
    if (spare != FSpare.rend()) {
        range.Buffer = std::move(*spare);
        FSpare.erase(std::next(spare).base());
        return true;
    }
    const std::size_t bytes = std::size_t(RoundUp(range.Length, FSystem->MemoryAlign));
    range.Buffer.Bytes.reset(static_cast<std::uint8_t*>(std::aligned_alloc(FSystem->MemoryAlign, bytes)));
    range.Buffer.Capacity = range.Buffer.Bytes ? bytes : 0;
    return bool(range.Buffer.Bytes);
}

void TReadQueue::KeepBufferLocked(TBuffer& buffer)
{
    if (!buffer.Bytes) return;
    // The spares stay within what the ranges may hold.
    std::size_t spareBytes = 0;
    for (const TBuffer& spare : FSpare) spareBytes += spare.Capacity;
    if (spareBytes + buffer.Capacity <= MaxHeldBytes) FSpare.push_back(std::move(buffer));
    buffer = TBuffer{};
}

void TReadQueue::GiveUpLocked()
{
    FBroken = true;
    FNoAsks = true;
    for (auto& [offset, range] : FRanges) {
        if (range.State == TState::Waiting) range.State = TState::Declined;
        range.Ended.notify_all();
    }
    FWaiting.clear();
}

void TReadQueue::LetGoLocked(TRanges::iterator range)
{
    FHeldBytes -= range->second.Length;
    // A read the kernel may still be filling keeps its memory.
    if (range->second.State == TState::Reading)
        FUnsafeToFree.push_back(std::move(range->second.Buffer));
    else
        KeepBufferLocked(range->second.Buffer);
    FRanges.erase(range);
}

std::optional<std::size_t> TReadQueue::Take(std::uint64_t offset, std::size_t size, void* to)
{
    THeldBytes held = Hold(offset, size);
    if (!held) return std::nullopt;
    std::memcpy(to, held.Data(), held.Size());
    return held.Size();
}

TReadQueue::THeldBytes TReadQueue::Hold(std::uint64_t offset, std::size_t size)
{
    std::unique_lock lock(FGuard);
    if (size == 0) return {};
    auto found = FRanges.upper_bound(offset);
    if (found == FRanges.begin()) return {};
    --found;
    TRange& range = found->second;
    if (offset + size > found->first + range.Size) return {};
    ++range.Waiters;
    range.Ended.wait(lock, [&] {
        return FBroken || (range.State != TState::Waiting && range.State != TState::Reading);
    });
    --range.Waiters;
    if (range.State != TState::Read) {
        // Every taker waiting for it is told; the last one lets it go.
        const bool failed = range.State == TState::Failed;
        const int error = range.Error;
        if (range.Waiters == 0 && range.Holders == 0) LetGoLocked(found);
        if (failed) throw TFileError(FileErrorText("Unable to read file", FPath, error));
        return {};
    }
    const std::size_t inBuffer = std::size_t(offset - range.Start);
    THeldBytes held;
    held.FQueue = this;
    held.FKey = found->first;
    held.FAsked = size;
    held.FData = range.Buffer.Bytes.get() + inBuffer;
    held.FSize = range.Got > inBuffer ? std::min(size, range.Got - inBuffer) : 0;
    // The range stays while it is held.
    ++range.Holders;
    return held;
}

void TReadQueue::ReleaseHeld(std::uint64_t key, std::size_t asked) noexcept
{
    std::lock_guard lock(FGuard);
    const auto found = FRanges.find(key);
    if (found == FRanges.end()) return;
    --found->second.Holders;
    found->second.Taken += asked;
    if (found->second.Taken >= found->second.Size && found->second.Holders == 0 && found->second.Waiters == 0)
        LetGoLocked(found);
}

TReadQueue::THeldBytes& TReadQueue::THeldBytes::operator=(THeldBytes&& other) noexcept
{
    if (this != &other) {
        Release();
        FQueue = std::exchange(other.FQueue, nullptr);
        FKey = other.FKey;
        FAsked = other.FAsked;
        FData = other.FData;
        FSize = other.FSize;
    }
    return *this;
}

void TReadQueue::THeldBytes::Release() noexcept
{
    if (TReadQueue* queue = std::exchange(FQueue, nullptr)) queue->ReleaseHeld(FKey, FAsked);
}

std::uint64_t TReadQueue::RangesRead() const
{
    std::lock_guard lock(FGuard);
    return FRangesRead;
}

bool TReadQueue::Reads() const
{
    std::lock_guard lock(FGuard);
    return FSystem && !FNoAsks;
}

void TReadQueue::FailNextReadForTests(int errorNumber)
{
    std::lock_guard lock(FGuard);
    FFailNext = errorNumber;
}
