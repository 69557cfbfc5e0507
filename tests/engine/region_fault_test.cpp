// Why a region is refused, told by the edge it passes.
#include "convert/region_fault.hpp"

#include <gtest/gtest.h>

// Each case pairs a rectangle with the exact message expected, where an empty string means it
// fits. The 600 x 400 shape makes the edges easy to tell apart in the texts.
TEST(RegionFault, SaysWhichEdgeARegionPassesAndNothingForOneInside)
{
    const TImageShape shape{600, 400, 8};
    struct TCase {
        TImageRect Rect;
        std::string Fault;
    };
    // The largest 64-bit value: adding a width of 1 to a left of this size wraps to 0, which a
    // check on the sum alone would take for inside.
    const std::uint64_t most = ~std::uint64_t(0);
    // Ending on an edge is allowed: 550 + 50 = 600 fits, 550 + 51 = 601 does not. The cases also
    // fix which message wins: no pixels comes before a start outside, as with left 600 and width
    // 0, and a start outside comes before reaching past.
    const TCase cases[] = {
        {{0, 0, 600, 400}, ""},
        {{599, 399, 1, 1}, ""},                      // the corner pixel
        {{550, 0, 50, 400}, ""},                      // up to the right edge
        {{550, 0, 51, 10}, "reaches past the right edge (the image is 600 pixels wide)"},
        {{0, 0, most, 1}, "reaches past the right edge (the image is 600 pixels wide)"},  // no overflow
        {{0, 300, 10, 101}, "reaches past the bottom edge (the image is 400 pixels high)"},
        {{10, 0, 10, most}, "reaches past the bottom edge (the image is 400 pixels high)"},
        {{599, 399, 2, 2}, "reaches past the right and bottom edges (the image is 600 x 400 pixels)"},
        {{600, 0, 1, 1}, "starts outside the image, past its right edge (the image is 600 pixels wide)"},
        {{0, 400, 1, 1}, "starts outside the image, past its bottom edge (the image is 400 pixels high)"},
        {{most, most, 1, 1}, "starts outside the image, past its right and bottom edges (the image is 600 x 400 pixels)"},
        {{600, 10, 0, 5}, "has no pixels: its width and height must be at least 1"},
        {{10, 10, 5, 0}, "has no pixels: its width and height must be at least 1"},
    };
    for (const TCase& test : cases) {
        const TImageRect& r = test.Rect;
        SCOPED_TRACE(std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Width) + "," +
                     std::to_string(r.Height));
        EXPECT_EQ(RegionFault(r, shape), test.Fault);
        // The same verdict as the conversion's own check.
        EXPECT_EQ(RegionFault(r, shape).empty(), RectInsideImage(r, shape));
    }
}
