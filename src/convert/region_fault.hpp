#pragma once

#include "convert/convert_image.hpp"

#include <string>

// Why `rect` is no region of an image of `shape`, told from the user's side:
// "reaches past the right edge (the image is 600 pixels wide)", the bottom
// edge or both, "starts outside the image ..." or "has no pixels ...".
// Empty when RectInsideImage takes it.
std::string RegionFault(const TImageRect& rect, const TImageShape& shape);
