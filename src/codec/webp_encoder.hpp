#pragma once

#include "core/icc_profile.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes 8-bit RGB pixels (RGBA with `samples` 4: the alpha kept, losslessly
// by libwebp), rows `rowBytes` apart, into a lossy WebP held in memory at
// `quality` 1 to 100 (libwebp's default method). Throws std::runtime_error
// when libwebp refuses the image. With `profile`, the file embeds it (an
// ICCP chunk, in the extended layout).
std::vector<std::uint8_t> EncodeWebp(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                     std::size_t rowBytes, int quality, std::uint32_t samples = 3,
                                     const TIccProfile* profile = nullptr);
