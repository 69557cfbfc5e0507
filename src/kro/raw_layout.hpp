#pragma once

#include "core/image_shape.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// KRO pixels in the RAW layout (core/image_shape.hpp): the red, green and
// blue samples of the KRO pixel, its fourth sample dropped; 16-bit samples
// with their two bytes in the opposite order from the KRO file.

// Bytes of one KRO pixel: four samples of 1 or 2 bytes.
constexpr std::size_t KroPixelBytes(std::uint32_t bits) { return 4 * RawSampleBytes(bits); }

// Converts `pixels` KRO pixels at `kro` into RAW pixels at `raw`; returns the
// number of RAW bytes written (pixels x 3 or x 6). The areas must not overlap.
std::size_t KroToRawPixels(const std::uint8_t* kro, std::size_t pixels, std::uint32_t bits, std::uint8_t* raw);

// The same with the fourth sample kept after the blue one, as alpha: four
// samples per pixel, 16-bit ones with their bytes exchanged. Returns the
// bytes written (pixels x 4 or x 8).
std::size_t KroToRgbaPixels(const std::uint8_t* kro, std::size_t pixels, std::uint32_t bits, std::uint8_t* rgba);
