#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How hard the encoder works. Both use libpng's adaptive filters.
enum class TPngCompression {
    // zlib level 6, libpng's default: for files served many times (pyramid
    // tiles).
    Default,
    // zlib's run-length strategy: 5 to 10 times faster than Default; about
    // the same size on photographs, up to twice the size on smooth
    // synthetic pictures. For files made for one look (previews,
    // thumbnails), where the encoding would otherwise take longer than
    // reading the image.
    RunLength,
};

// Encodes 8-bit pixels into a PNG held in memory: `channels` samples a pixel
// (3 RGB, 4 RGBA), rows `rowBytes` apart. Throws std::runtime_error when
// libpng refuses the image (a zero side).
std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    std::size_t rowBytes, int channels,
                                    TPngCompression compression = TPngCompression::Default);

