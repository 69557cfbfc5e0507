#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes 8-bit pixels into a PNG held in memory: `channels` samples a pixel
// (3 RGB, 4 RGBA), rows `rowBytes` apart. Used for pyramid tiles and
// previews alike, so one encoder's settings serve both. Throws
// std::runtime_error when libpng refuses the image (a zero side).
std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    std::size_t rowBytes, int channels);

