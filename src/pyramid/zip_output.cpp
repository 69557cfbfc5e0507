#include "pyramid/zip_output.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Large enough that a pyramid's small tiles go out many at a time, small
// beside the tiles' own buffers.
constexpr std::size_t PendingCapacity = 1024 * 1024;

} // namespace

TZipOutput::TZipOutput(const std::string& path) : FFile(path)
{
    FPending.reserve(PendingCapacity);
}

template <class TStep>
bool TZipOutput::Keep(TStep&& step) noexcept
{
    if (FFailure) return false;
    try {
        step();
        return true;
    } catch (...) {
        FFailure = std::current_exception();
        return false;
    }
}

bool TZipOutput::Write(const void* data, std::size_t size) noexcept
{
    if (FDiscarded) {
        FPosition += size;
        return true;
    }
    return Keep([&] { WriteHere(static_cast<const std::uint8_t*>(data), size); });
}

void TZipOutput::WriteHere(const std::uint8_t* bytes, std::size_t size)
{
    // Bytes already in the file are written in place...
    if (size > 0 && FPosition < FPendingStart) {
        const std::size_t part = std::size_t(std::min<std::uint64_t>(size, FPendingStart - FPosition));
        FFile.WriteAt(FPosition, bytes, part);
        bytes += part;
        size -= part;
        FPosition += part;
    }
    // ...those still in the buffer replaced there...
    if (size > 0 && FPosition < End()) {
        const std::size_t part = std::size_t(std::min<std::uint64_t>(size, End() - FPosition));
        std::memcpy(FPending.data() + (FPosition - FPendingStart), bytes, part);
        bytes += part;
        size -= part;
        FPosition += part;
    }
    // ...and the rest goes on at the end.
    if (size > 0) Append(bytes, size);
}

void TZipOutput::Append(const std::uint8_t* bytes, std::size_t size)
{
    if (FPending.size() + size > PendingCapacity) WritePending();
    if (size >= PendingCapacity) {
        FFile.Write(bytes, size);
        FPendingStart += size;
    } else {
        FPending.insert(FPending.end(), bytes, bytes + size);
    }
    FPosition += size;
}

void TZipOutput::WritePending()
{
    // The file's own position is always at FPendingStart: the buffer goes
    // out in order, and writes in place leave that position alone.
    FFile.Write(FPending.data(), FPending.size());
    FPendingStart += FPending.size();
    FPending.clear();
}

bool TZipOutput::SeekTo(std::uint64_t position) noexcept
{
    if (FFailure) return false;
    if (!FDiscarded && position > End()) return false;
    FPosition = position;
    return true;
}

bool TZipOutput::Flush() noexcept
{
    if (FDiscarded) return true;
    return Keep([&] { WritePending(); });
}

void TZipOutput::Discard() noexcept
{
    FDiscarded = true;
    FPending.clear();
    FPending.shrink_to_fit();
    FFile.Discard();
}

void TZipOutput::Commit()
{
    if (!Flush()) {
        FFile.Discard();
        std::rethrow_exception(FFailure);
    }
    FFile.Commit();
}
