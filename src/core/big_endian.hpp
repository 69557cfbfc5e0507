#pragma once

#include <cstddef>
#include <cstdint>

// Numbers stored most significant byte first, as the KRO header and
// Photoshop files keep them, whatever the host's byte order.

// The `count` bytes at `bytes` (1 to 8) read as one unsigned number.
inline std::uint64_t LoadBigEndian(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Writes the low `count` bytes (1 to 8) of `value` to `bytes`.
inline void StoreBigEndian(std::uint8_t* bytes, std::uint64_t value, std::size_t count)
{
    for (std::size_t i = count; i-- > 0;) {
        bytes[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}
