#pragma once

#include <cstddef>
#include <cstdint>

// The RAW layout in which every part of the program hands pixels on, and in
// which every RAW file is written: no header; rows top to bottom, pixels
// left to right; per pixel a red, a green and a blue sample of 8 or 16 bits;
// 16-bit samples least significant byte first.

constexpr std::uint32_t RawChannels = 3;

// Bytes of one sample and of one pixel: 1 and 3 at 8 bits, 2 and 6 at 16.
constexpr std::size_t RawSampleBytes(std::uint32_t bits) { return bits == 16 ? 2 : 1; }
constexpr std::size_t RawPixelBytes(std::uint32_t bits) { return RawChannels * RawSampleBytes(bits); }

// The size and depth of an image in the RAW layout.
struct TImageShape {
    // Wider than any format holds, for the merge's sums of tile sizes; each
    // format refuses what it cannot hold.
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
    std::uint32_t Bits = 8;  // per sample: 8 or 16
    // Samples per pixel: 3, or 4 when the KRO pixel's fourth sample is kept
    // as unassociated alpha after the blue one (TIFF and Photoshop files).
    std::uint32_t Channels = RawChannels;

    constexpr std::size_t SampleBytes() const { return RawSampleBytes(Bits); }
    constexpr std::size_t PixelBytes() const { return Channels * SampleBytes(); }
    constexpr std::uint64_t RowBytes() const { return Width * PixelBytes(); }
    constexpr std::uint64_t Bytes() const { return RowBytes() * Height; }
};
