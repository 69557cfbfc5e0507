/*
 * Keeps growing byte pieces in memory until their joint size passes a budget, then moves their
 * bytes to one shared temporary file. Each piece counts the capacity of its vector in the file's
 * shared total; it spills on its own append or seal, so the budget is a threshold that can be
 * overrun for a while. A spilled piece is a list of block numbers plus a tail still in memory, and
 * reads join the two. Pieces keep a plain pointer to the spill file, so it must outlive them.
 */
#include "core/spill_file.hpp"

#include "core/errors.hpp"
#include "core/file_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <utility>

namespace {

int OpenUnnamedFile(const std::string& folder)
{
    const std::string where = folder.empty() ? "." : folder;
    // O_TMPFILE takes the folder itself, not a file name. Only the three errors tested next lead
    // to the named fallback; any other, such as a missing folder, is returned with errno intact
    // for the constructor's message.
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder.empty() ? std::string() : folder) + ".tessaran-spill-XXXXXX";
    // mkostemp replaces the X's inside `name`, so the unlink removes the file really made; the
    // open descriptor keeps its bytes reachable.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

} // namespace

TSpillFile::TSpillFile(const std::string& folder, std::uint64_t heldBudget, std::string outputPath)
    : FBudget(heldBudget), FOutputPath(std::move(outputPath))
{
    FFd = OpenUnnamedFile(folder);
    if (FFd < 0) throw TFileError(FileErrorText("Unable to create file", FOutputPath, errno));
}

TSpillFile::~TSpillFile()
{
    ::close(FFd);
}

std::string TSpillFile::Fault() const
{
    const std::lock_guard lock(FGuard);
    return FFault;
}

// Takes FGuard itself, so it must not be called with that lock held. Only the first failure is
// kept for Fault, while each caller still gets its own thrown.
void TSpillFile::Fail(const char* what, int error) const
{
    const std::string text = FileErrorText(what, FOutputPath, error);
    {
        const std::lock_guard lock(FGuard);
        if (FFault.empty()) FFault = text;
    }
    throw TFileError(text);
}

void TSpillFile::Write(std::vector<std::uint32_t>& blocks, std::uint64_t used, const std::uint8_t* data,
                       std::size_t size)
{
    // The blocks it takes first, then the bytes in runs of neighbouring
    // blocks.
    const std::size_t need = std::size_t((used + size + BlockBytes - 1) / BlockBytes);
    {
        // The lock covers only the handing out of blocks. The writing below goes without it, since
        // a block belongs to one piece and pwrite moves no shared file position.
        const std::lock_guard lock(FGuard);
        while (blocks.size() < need) {
            if (!FFreeBlocks.empty()) {
                blocks.push_back(FFreeBlocks.back());
                FFreeBlocks.pop_back();
            } else {
                blocks.push_back(FBlocks++);
            }
        }
    }
    std::uint64_t at = used;
    while (size > 0) {
        const std::size_t index = std::size_t(at / BlockBytes);
        // With 16000 bytes used and 1000 to add, the first block has 384 left. Blocks 5 and 6 are
        // neighbours, so one write at 5 * 16384 + 16000 takes all 1000; with blocks 5 and 9, 384
        // go there and 616 to the start of block 9.
        std::size_t run = BlockBytes - std::size_t(at % BlockBytes);
        std::size_t last = index;
        while (run < size && last + 1 < blocks.size() && blocks[last + 1] == blocks[last] + 1) {
            ++last;
            run += BlockBytes;
        }
        const std::size_t take = std::min(run, size);
        const off_t offset = off_t(blocks[index]) * off_t(BlockBytes) + off_t(at % BlockBytes);
        std::size_t done = 0;
        while (done < take) {
            const ssize_t put = ::pwrite(FFd, data + done, take - done, offset + off_t(done));
            if (put < 0 && errno == EINTR) continue;
            // A write that puts nothing sets no errno, so it is reported as a full disk.
            if (put <= 0) Fail("Unable to write to file", put < 0 ? errno : ENOSPC);
            done += std::size_t(put);
        }
        data += take;
        size -= take;
        at += take;
    }
    FSpilled.fetch_add(at - used, std::memory_order_relaxed);
}

void TSpillFile::Read(const std::vector<std::uint32_t>& blocks, std::uint64_t at, std::uint64_t size,
                      std::uint8_t* out) const
{
    // In runs of neighbouring blocks, as they were written.
    const std::uint64_t end = at + size;
    while (at < end) {
        const std::size_t index = std::size_t(at / BlockBytes);
        std::size_t last = index;
        std::uint64_t run = BlockBytes - at % BlockBytes;
        while (at + run < end && last + 1 < blocks.size() && blocks[last + 1] == blocks[last] + 1) {
            ++last;
            run += BlockBytes;
        }
        const std::size_t take = std::size_t(std::min(run, end - at));
        const off_t offset = off_t(blocks[index]) * off_t(BlockBytes) + off_t(at % BlockBytes);
        std::size_t done = 0;
        while (done < take) {
            const ssize_t got = ::pread(FFd, out + done, take - done, offset + off_t(done));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ended before bytes the piece counts as spilled; errno is not set
            // then, hence EIO.
            if (got <= 0) Fail("Unable to write to file", got < 0 ? errno : EIO);
            done += std::size_t(got);
        }
        out += take;
        at += take;
    }
}

void TSpillFile::Release(std::vector<std::uint32_t>& blocks) noexcept
{
    if (blocks.empty()) return;
    try {
        const std::lock_guard lock(FGuard);
        // Given back last first, so that the next piece takes them in order.
        FFreeBlocks.insert(FFreeBlocks.end(), blocks.rbegin(), blocks.rend());
    } catch (...) {
        // Out of memory for the list: the blocks stay unused.
    }
    // Cleared even when the list could not grow, so no block can be given back twice.
    blocks.clear();
}

// ----------------------------------------------------------------- TSpillBytes

TSpillBytes::~TSpillBytes()
{
    Forget();
}

TSpillBytes::TSpillBytes(TSpillBytes&& other) noexcept
    : FFile(other.FFile), FHeldBytes(std::move(other.FHeldBytes)), FBlocks(std::move(other.FBlocks)),
      FSpilledSize(std::exchange(other.FSpilledSize, 0))
{
    // The source keeps its FFile, so its destructor still counts: its capacity must be zero and
    // its block list empty, or the budget and the blocks would be given back twice.
    other.FHeldBytes = std::vector<std::uint8_t>();
    other.FBlocks = std::vector<std::uint32_t>();
}

TSpillBytes& TSpillBytes::operator=(TSpillBytes&& other) noexcept
{
    if (this != &other) {
        // Must come before FFile changes: the old bytes and blocks belong to the old file's count
        // and free list.
        Forget();
        FFile = other.FFile;
        FHeldBytes = std::exchange(other.FHeldBytes, {});
        FBlocks = std::exchange(other.FBlocks, {});
        FSpilledSize = std::exchange(other.FSpilledSize, 0);
    }
    return *this;
}

void TSpillBytes::Forget() noexcept
{
    if (FFile) {
        FFile->CountHeld(-std::int64_t(FHeldBytes.capacity()));
        FFile->Release(FBlocks);
    }
    FHeldBytes = std::vector<std::uint8_t>();
    FBlocks.clear();
    FSpilledSize = 0;
}

void TSpillBytes::Append(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return;
    const std::size_t before = FHeldBytes.capacity();
    if (FHeldBytes.size() + size > before) {
        // Grown by a quarter, not doubled: thousands of pieces may be under
        // way, each with its spare room.
        FHeldBytes.reserve(std::max({FHeldBytes.size() + size, before + before / 4, std::size_t(256)}));
        // Capacity is counted, not size, so spare room weighs on the budget too. Every change of
        // capacity needs its matching CountHeld, or the shared total drifts.
        if (FFile) FFile->CountHeld(std::int64_t(FHeldBytes.capacity()) - std::int64_t(before));
    }
    FHeldBytes.insert(FHeldBytes.end(), data, data + size);
    if (FFile && FHeldBytes.size() >= SpillRunBytes && FFile->OverBudget()) Spill();
}

void TSpillBytes::Seal()
{
    // Here even a piece below SpillRunBytes spills, as no later append will do it.
    if (FFile && !FHeldBytes.empty() && FFile->OverBudget()) {
        Spill();
        return;
    }
    const std::size_t before = FHeldBytes.capacity();
    // shrink_to_fit is only a request, so the capacity is read again afterwards.
    FHeldBytes.shrink_to_fit();
    if (FFile) FFile->CountHeld(std::int64_t(FHeldBytes.capacity()) - std::int64_t(before));
}

void TSpillBytes::Spill()
{
    // If this throws, size and held bytes are unchanged, so the piece still reads as before;
    // blocks already taken stay in FBlocks until Forget.
    FFile->Write(FBlocks, FSpilledSize, FHeldBytes.data(), FHeldBytes.size());
    FSpilledSize += FHeldBytes.size();
    FFile->CountHeld(-std::int64_t(FHeldBytes.capacity()));
    FHeldBytes = std::vector<std::uint8_t>();
}

// The span points into the piece or into `buffer`, so it holds only while both stay unchanged.
std::span<const std::uint8_t> TSpillBytes::View(std::vector<std::uint8_t>& buffer) const
{
    if (FSpilledSize == 0) return FHeldBytes;
    buffer.resize(std::size_t(Size()));
    FFile->Read(FBlocks, 0, FSpilledSize, buffer.data());
    if (!FHeldBytes.empty()) std::memcpy(buffer.data() + FSpilledSize, FHeldBytes.data(), FHeldBytes.size());
    return buffer;
}

std::size_t TSpillBytes::ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t size) const
{
    if (at >= Size()) return 0;
    size = std::size_t(std::min<std::uint64_t>(size, Size() - at));
    std::size_t done = 0;
    if (at < FSpilledSize) {
        done = std::size_t(std::min<std::uint64_t>(size, FSpilledSize - at));
        FFile->Read(FBlocks, at, done, out);
    }
    // With 3000 bytes spilled and 500 held, 200 bytes from 2900 on are 100 from the file, then 100
    // from held offset 2900 + 100 - 3000 = 0.
    if (done < size) std::memcpy(out + done, FHeldBytes.data() + (at + done - FSpilledSize), size - done);
    return size;
}

std::vector<std::uint8_t> TSpillBytes::TakeAll()
{
    std::vector<std::uint8_t> all;
    if (FSpilledSize == 0) {
        // Uncounted before the vector leaves; Forget then finds capacity zero and subtracts
        // nothing more.
        if (FFile) FFile->CountHeld(-std::int64_t(FHeldBytes.capacity()));
        all = std::exchange(FHeldBytes, {});
    } else {
        View(all);
    }
    Forget();
    return all;
}
