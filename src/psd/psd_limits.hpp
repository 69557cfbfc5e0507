#pragma once

#include "core/image_shape.hpp"

#include <cstdint>

// The sizes Photoshop files hold: up to 30000 pixels each way a PSD
// (version 1), up to 300000 a PSB (version 2, "large document").
constexpr std::uint32_t PsdMaxSide = 30000;
constexpr std::uint32_t PsbMaxSide = 300000;

// True when a side is above 30000 pixels: the file must be a PSB.
constexpr bool IsLargeDocument(const TImageShape& image)
{
    return image.Width > PsdMaxSide || image.Height > PsdMaxSide;
}

// ".psd" or ".psb".
constexpr const char* PsdExtension(const TImageShape& image)
{
    return IsLargeDocument(image) ? ".psb" : ".psd";
}
