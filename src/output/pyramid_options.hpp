#pragma once

#include <cstdint>
#include <string>

// How the tiles of a web pyramid are made and kept.
enum class TTileSuffix { Jpg, Png, Webp };
enum class TPyramidContainer { Folder, Zip };

struct TPyramidOptions {
    std::uint32_t TileSize = 0;  // 0: the layout's own (254 for Deep Zoom, 256 for IIIF and Zoomify)
    std::int32_t Overlap = -1;   // -1: the layout's own (1 for Deep Zoom, 0 for the others)
    TTileSuffix Suffix = TTileSuffix::Jpg;
    int Quality = 75;            // JPEG and WebP, 1 to 100
    TPyramidContainer Container = TPyramidContainer::Folder;
    std::string IiifId;          // IIIF: the address it is served from; "" for the folder's own relative one
    unsigned Threads = 0;        // the column groups that encode tiles side by side; 0: one for each worker of the pool
};

constexpr std::uint32_t MaxPyramidTileSize = 8192;
// The longest side a WebP image stores.
constexpr std::uint32_t MaxWebpSide = 16383;

// "jpg", "png", "webp".
const char* SuffixText(TTileSuffix suffix);
