#pragma once

#include "tiles/tile_size.hpp"

#include <cstdint>
#include <string>

// The overlap asked for, checked against the tile size before a tiling run
// starts: each tile takes that many pixels of its neighbours on every side
// that has one, which only makes sense while it is less than the tile.
struct TTileOverlapCheck {
    std::uint16_t Overlap = 0;
    std::string Message;  // why the overlap is refused; empty when it is usable

    bool Ok() const { return Message.empty(); }
};

// Accepts `overlap` (0 for none) when it is less than both sides of the
// accepted tile `size`.
TTileOverlapCheck CheckTileOverlap(std::int64_t overlap, const TTileSizeCheck& size);
