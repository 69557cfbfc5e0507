#pragma once

#include "output/pyramid_options.hpp"
#include "pyramid/viewer_page.hpp"

#include <cstdint>
#include <string>
#include <vector>

// The levels and tiles of one pyramid, and the names its files get. Level 0
// is the whole image; each next level is the one before shrunk by 2 (sides
// rounded up). Deep Zoom goes down to 1 x 1 pixel; IIIF and Zoomify stop at
// the first level that fits in one tile. Every side up to 4294967295 pixels
// is taken: what is summed or rounded is reckoned in 64 bits.
struct TTileRect {
    std::uint32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // pixels of the level, ends excluded
    std::uint32_t Width() const { return X1 - X0; }
    std::uint32_t Height() const { return Y1 - Y0; }
};

class TPyramidGeometry {
public:
    // `tileSize` and `overlap` are the resolved ones (no defaults left).
    // `samples` a pixel: 3 for RGB tiles, 4 for RGBA ones (8 bits each).
    TPyramidGeometry(TPyramidLayout layout, std::uint32_t width, std::uint32_t height, std::uint32_t tileSize,
                     std::uint32_t overlap, std::uint32_t samples = 3);

    TPyramidLayout Layout() const { return FLayout; }
    std::uint32_t TileSize() const { return FTileSize; }
    std::uint32_t Overlap() const { return FOverlap; }
    std::uint32_t Samples() const { return FSamples; }
    std::uint32_t Levels() const { return std::uint32_t(FSizes.size()); }
    std::uint32_t Width(std::uint32_t level) const { return FSizes[level].first; }
    std::uint32_t Height(std::uint32_t level) const { return FSizes[level].second; }
    std::uint32_t Columns(std::uint32_t level) const { return TilesAcross(Width(level)); }
    std::uint32_t Rows(std::uint32_t level) const { return TilesAcross(Height(level)); }
    std::uint64_t Tiles(std::uint32_t level) const { return std::uint64_t(Columns(level)) * Rows(level); }
    // The rows of tile row `row`, its overlap included.
    std::uint32_t BandStart(std::uint32_t level, std::uint32_t row) const;
    std::uint32_t BandEnd(std::uint32_t level, std::uint32_t row) const;
    // The first tile row whose rows, overlap included, reach row `y`: with
    // an overlap of more than half a tile, a row belongs to three tile rows
    // or more, and this is the topmost of them.
    std::uint32_t FirstTileRowAt(std::uint32_t y) const;
    TTileRect Tile(std::uint32_t level, std::uint32_t column, std::uint32_t row) const;
    std::uint64_t TileCount() const;

    // The tile's file, relative to the folder the pyramid is written in:
    // "NAME_files/12/3_4.jpg", "NAME/0,0,512,512/256,256/0/default.jpg",
    // "NAME/TileGroup0/2-3-4.jpg".
    std::string TilePath(const std::string& name, std::uint32_t level, std::uint32_t column, std::uint32_t row,
                         TTileSuffix suffix) const;

private:
    std::uint32_t TilesAcross(std::uint32_t side) const
    {
        return std::uint32_t((std::uint64_t(side) + FTileSize - 1) / FTileSize);
    }

    TPyramidLayout FLayout;
    std::uint32_t FTileSize;
    std::uint32_t FOverlap;
    std::uint32_t FSamples;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> FSizes;
    std::vector<std::uint64_t> FTilesBefore;  // Zoomify: tiles of the smaller levels, counted from the smallest
};

// The description files.
std::string DeepZoomDescription(const TPyramidGeometry& geometry, TTileSuffix suffix);
std::string IiifInfoJson(const TPyramidGeometry& geometry, const std::string& id, TTileSuffix suffix);
std::string ZoomifyProperties(const TPyramidGeometry& geometry);

// The IIIF id when none is given: the pyramid's folder relative to the page
// beside it, as a URI reference ("city%20scan_100X100").
std::string RelativeIiifId(const std::string& name);
