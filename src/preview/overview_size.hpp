#pragma once

#include <cstdint>

// The size of a picture that shows a whole image at a glance.
struct TOverviewSize {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

// The image's shape fitted into `longSide` pixels: the longer side gets
// `longSide`, the other side its share, rounded to the nearest pixel and at
// least 1. An image that fits already keeps its own size: an overview never
// enlarges. The image is at least 1 x 1 and `longSide` at least 1.
TOverviewSize FitOverviewSize(std::uint64_t imageWidth, std::uint64_t imageHeight, std::uint32_t longSide);
