#pragma once

#include "pyramid/pyramid_geometry.hpp"

#include <cstdint>
#include <string>
#include <vector>

// A IIIF viewer asks for a level whose one tile is the whole image as a
// whole image: region "full", size "W,H" ("max" at the image's own size),
// never by its tile's region. Those levels are listed in info.json's
// "sizes", and their tile is written again under those names.

struct TIiifSize {
    std::uint32_t Width = 0, Height = 0;
};

// The sizes of the levels held in one tile, smallest first.
std::vector<TIiifSize> IiifFullImageSizes(const TPyramidGeometry& geometry);

// The other names of the tile at `level`, `column`, `row`, relative to the
// folder the pyramid is written in: "NAME/full/150,100/0/default.jpg", and
// "NAME/full/max/0/default.jpg" too at the image's own size; none for a
// tile that is not a whole level, or in another layout.
std::vector<std::string> IiifFullImagePaths(const TPyramidGeometry& geometry, const std::string& name,
                                            std::uint32_t level, std::uint32_t column, std::uint32_t row,
                                            TTileSuffix suffix);
