/*
 * Words the reason a rectangle does not fit an image, to follow a subject the caller supplies; an
 * empty text means it fits. The tests run from no pixels, to a start outside, to an end outside,
 * and an edge fault quotes the image's size along the sides concerned.
 */
#include "convert/region_fault.hpp"

namespace {

std::string WideText(const TImageShape& shape)
{
    return "(the image is " + std::to_string(shape.Width) + " pixels wide)";
}

std::string HighText(const TImageShape& shape)
{
    return "(the image is " + std::to_string(shape.Height) + " pixels high)";
}

std::string SizeText(const TImageShape& shape)
{
    return "(the image is " + std::to_string(shape.Width) + " x " + std::to_string(shape.Height) + " pixels)";
}

} // namespace

std::string RegionFault(const TImageRect& rect, const TImageShape& shape)
{
    if (rect.Width == 0 || rect.Height == 0) return "has no pixels: its width and height must be at least 1";
    const bool rightOfImage = rect.Left >= shape.Width, belowImage = rect.Top >= shape.Height;
    if (rightOfImage && belowImage) return "starts outside the image, past its right and bottom edges " + SizeText(shape);
    if (rightOfImage) return "starts outside the image, past its right edge " + WideText(shape);
    // Past this return Left and Top are inside the image, so the subtractions below cannot wrap.
    // With Left 90 in a width of 100, 10 pixels remain and a Width of 20 reaches past the right
    // edge.
    if (belowImage) return "starts outside the image, past its bottom edge " + HighText(shape);
    // Compared by what is left of the image, so that no sum overflows.
    const bool pastRight = rect.Width > shape.Width - rect.Left, pastBottom = rect.Height > shape.Height - rect.Top;
    if (pastRight && pastBottom) return "reaches past the right and bottom edges " + SizeText(shape);
    if (pastRight) return "reaches past the right edge " + WideText(shape);
    if (pastBottom) return "reaches past the bottom edge " + HighText(shape);
    return "";
}
