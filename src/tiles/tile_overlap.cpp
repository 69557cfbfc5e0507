/*
 * Checks a requested overlap against the tile size and returns either the usable value or the
 * message that refuses it.
 */
#include "tiles/tile_overlap.hpp"

TTileOverlapCheck CheckTileOverlap(std::int64_t overlap, const TTileSizeCheck& size)
{
    TTileOverlapCheck check;
    if (overlap < 0) {
        check.Message = "The overlap must be 0 or more pixels!";
    } else if (overlap >= size.Width || overlap >= size.Height) {
        check.Message = "The overlap (" + std::to_string(overlap) +
                        " pixels) must be less than the tile's width and height (" + std::to_string(size.Width) +
                        " x " + std::to_string(size.Height) + ")!";
    } else {
        // Fits 16 bits: it is below Width, itself a 16-bit value.
        check.Overlap = std::uint16_t(overlap);
    }
    return check;
}
