#pragma once

#include "core/image_shape.hpp"

#include <cstdint>

// Rows read between two calls of a reader's turn (the front end's chance to
// handle events) when it reads a whole file before giving its first row.
constexpr std::uint32_t PsdTurnRows = 64;

// The sizes Photoshop files hold: up to 30000 pixels each way and 2 GiB a
// PSD (version 1), up to 300000 pixels each way a PSB (version 2, "large
// document").
constexpr std::uint32_t PsdMaxSide = 30000;
constexpr std::uint32_t PsbMaxSide = 300000;
constexpr std::uint64_t PsdMaxFileBytes = 2147483648ull;

// The most bytes a Photoshop file of `image` can take: its samples, RLE's
// worst case (one byte more per 128) and row-size tables, and room for the
// header and resources. A picture with alpha holds its samples twice: in
// its layer and in its merged image.
constexpr std::uint64_t PsdFileBound(const TImageShape& image)
{
    const std::uint64_t planeRowBytes = image.Width * image.SampleBytes();
    const std::uint64_t copies = image.Channels > RawChannels ? 2 : 1;
    return copies * (image.Bytes() + image.Height * image.Channels * ((planeRowBytes + 127) / 128 + 4)) + 65536;
}

// True when a side is above 30000 pixels or the file could pass 2 GiB: the
// file must be a PSB.
constexpr bool IsLargeDocument(const TImageShape& image)
{
    return image.Width > PsdMaxSide || image.Height > PsdMaxSide || PsdFileBound(image) > PsdMaxFileBytes;
}

// ".psd" or ".psb".
constexpr const char* PsdExtension(const TImageShape& image)
{
    return IsLargeDocument(image) ? ".psb" : ".psd";
}
