#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A block buffer of the streaming operations (8 MiB for the conversion).
// It is aligned to 2 MiB and asks the system for huge pages: the first use of
// 8 MiB in 4 KiB pages costs thousands of page faults, which on a virtual
// machine add tens of milliseconds to every run of the command line.
// The KRO file is read, and the conversion writes, in blocks of this size.
constexpr std::size_t BlockBufferSize = 8 * 1024 * 1024;

struct TBlockBufferFree {
    void operator()(std::uint8_t* block) const noexcept;
};
using TBlockBuffer = std::unique_ptr<std::uint8_t[], TBlockBufferFree>;

// Throws std::bad_alloc when there is no memory for it.
TBlockBuffer AllocateBlockBuffer(std::size_t size);
