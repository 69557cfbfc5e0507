#include "core/block_buffer.hpp"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {
constexpr std::size_t HugePageSize = 2 * 1024 * 1024;
}

void TBlockBufferFree::operator()(std::uint8_t* block) const noexcept
{
    std::free(block);
}

TBlockBuffer AllocateBlockBuffer(std::size_t size)
{
    const std::size_t rounded = (size + HugePageSize - 1) / HugePageSize * HugePageSize;
    auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(HugePageSize, rounded));
    if (block == nullptr) throw std::bad_alloc();
    // Only a wish: without huge pages the buffer works the same, just with
    // more page faults on first use.
    ::madvise(block, rounded, MADV_HUGEPAGE);
    return TBlockBuffer(block);
}
