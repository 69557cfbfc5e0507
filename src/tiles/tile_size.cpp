/*
 * Turns two typed texts into a tile size or a single refusal message; the width is checked first,
 * so when both are bad only the width is reported.
 */
#include "tiles/tile_size.hpp"

#include "core/shared_ops.hpp"

namespace {

constexpr std::int32_t LargestTileSide = 65535;

bool Usable(std::int32_t value)
{
    return value >= 1 && value <= LargestTileSide;
}

} // namespace

TTileSizeCheck CheckTileSize(const std::string& widthText, const std::string& heightText)
{
    TTileSizeCheck check;
    const std::int32_t width = StrToIntSafe(widthText);
    const std::int32_t height = StrToIntSafe(heightText);
    if (!Usable(width)) {
        check.Message = "Tile width must be a number from 1 to 65535!";
    } else if (!Usable(height)) {
        check.Message = "Tile height must be a number from 1 to 65535!";
    } else {
        // The casts lose nothing: Usable has capped both values at 65535, the largest
        // std::uint16_t.
        check.Width = std::uint16_t(width);
        check.Height = std::uint16_t(height);
    }
    return check;
}
