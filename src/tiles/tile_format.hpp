#pragma once

#include "core/image_shape.hpp"

#include <string>

// The formats tiles are written in. A tile is written in its format from
// its first rows on, under a hidden name, and takes its name when it is
// complete: an earlier tile of the same place (a RAW tile perhaps edited)
// stays as it was until then, and a tiling in another format leaves it
// alone. A new format is one more case here and in the tiler's tile
// writing.
enum class TTileFormat {
    Raw,  // NAME_WxH_xCyR.raw
    Psd,  // a Photoshop file with RLE compression: .psd, or .psb above 30000 pixels a side
};

// ".raw", ".psd" or ".psb" for a tile of `shape`.
std::string TileExtension(TTileFormat format, const TImageShape& shape);
