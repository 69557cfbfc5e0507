/*
 * Bounds check for stepped rectangle reads.
 */
#include "core/image_source.hpp"

#include <stdexcept>

void CheckRectInside(const TImageShape& shape, std::uint64_t left, std::uint64_t top, std::uint64_t pixels,
                     std::uint64_t rows, std::uint32_t step)
{
    // The last step may overhang: width 5, step 2 allows 3 pixels (0, 2, 4), as 6 > 6 is false.
    if (step == 0 || left + pixels * step > shape.Width + step - 1 || top + rows * step > shape.Height + step - 1)
        throw std::invalid_argument("ReadRect: the rectangle is not inside the image");
}
