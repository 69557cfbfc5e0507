/*
 * Works out by arithmetic alone how an image is cut into a pyramid: the size of each level, the
 * rectangle of each tile and the path of its file. The constructor fills in the level sizes and
 * running tile counts, and the other methods just read them. Tile builds on BandStart and BandEnd,
 * and TilePath on Tile and the counts. The free functions write the same numbers into the
 * description files, which therefore agree with the tile names.
 */
#include "pyramid/pyramid_geometry.hpp"

#include "output/output_names.hpp"
#include "pyramid/iiif_full_images.hpp"
#include "pyramid/web_text.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// Halves the image until the layout's stopping size. With tiles of 256, a 600 x 400 image gives
// 600 x 400, 300 x 200 and 150 x 100 for IIIF and Zoomify; Deep Zoom goes on to 1 x 1, 11 levels
// in all.
TPyramidGeometry::TPyramidGeometry(TPyramidLayout layout, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t tileSize, std::uint32_t overlap, std::uint32_t samples)
    : FLayout(layout), FTileSize(tileSize), FOverlap(overlap), FSamples(samples)
{
    // A side of 0 halves to 0 again, so Deep Zoom's loop would never reach 1 x 1; a tile size of 0
    // would make TilesAcross divide by zero.
    if (width == 0 || height == 0 || tileSize == 0) throw std::invalid_argument("TPyramidGeometry: empty image or tile");
    const bool toOnePixel = layout == TPyramidLayout::DeepZoom;
    FSizes.emplace_back(width, height);
    for (;;) {
        const auto [w, h] = FSizes.back();
        if (toOnePixel ? (w == 1 && h == 1) : (w <= tileSize && h <= tileSize)) break;
        // In 32 bits, 4294967295 + 1 would wrap to 0. A side of 1 stays 1, so a thin image goes on
        // shrinking along its other side.
        const auto half = [](std::uint32_t side) { return std::uint32_t((std::uint64_t(side) + 1) / 2); };
        FSizes.emplace_back(half(w), half(h));
    }
    FTilesBefore.assign(FSizes.size(), 0);
    std::uint64_t count = 0;
    // Runs from the smallest level, the last in FSizes, to level 0. The 600 x 400 example has 1, 2
    // and 6 tiles in that order, so FTilesBefore becomes {3, 1, 0}.
    for (std::uint32_t level = Levels(); level-- > 0;) {
        FTilesBefore[level] = count;
        count += Tiles(level);
    }
}

// The start depends on the row alone, not on the level's height. With tiles of 254 and overlap 1,
// row 1 starts at 253; row 0 has nothing above it and stays at 0.
std::uint32_t TPyramidGeometry::BandStart(std::uint32_t, std::uint32_t row) const
{
    const std::uint64_t start = std::uint64_t(row) * FTileSize;
    return std::uint32_t(start > FOverlap ? start - FOverlap : 0);
}

// With tiles of 254 and overlap 1, y = 254 still gives row 0, which ends at 255, and y = 255 gives
// row 1.
std::uint32_t TPyramidGeometry::FirstTileRowAt(std::uint32_t y) const
{
    // Tile row r ends (overlap included) at (r + 1) x tile size + overlap.
    return y > FOverlap ? (y - FOverlap) / FTileSize : 0;
}

// The level's height cuts the last row short, and its overlap with it.
std::uint32_t TPyramidGeometry::BandEnd(std::uint32_t level, std::uint32_t row) const
{
    return std::uint32_t(std::min<std::uint64_t>(Height(level), (std::uint64_t(row) + 1) * FTileSize + FOverlap));
}

// The column and row must lie within the level: past the last column X1 can fall below X0, and
// Width() would wrap.
TTileRect TPyramidGeometry::Tile(std::uint32_t level, std::uint32_t column, std::uint32_t row) const
{
    const std::uint64_t x = std::uint64_t(column) * FTileSize;
    TTileRect rect;
    rect.X0 = std::uint32_t(x > FOverlap ? x - FOverlap : 0);
    rect.X1 = std::uint32_t(std::min<std::uint64_t>(Width(level), x + FTileSize + FOverlap));
    rect.Y0 = BandStart(level, row);
    rect.Y1 = BandEnd(level, row);
    return rect;
}

std::uint64_t TPyramidGeometry::TileCount() const
{
    // Level 0 is counted last, so the tiles before it are those of all other levels: 3 + 6 = 9 in
    // the example.
    return FTilesBefore.front() + Tiles(0);
}

std::string TPyramidGeometry::TilePath(const std::string& name, std::uint32_t level, std::uint32_t column,
                                       std::uint32_t row, TTileSuffix suffix) const
{
    const std::string extension = std::string(".") + SuffixText(suffix);
    // Deep Zoom and Zoomify number the levels from the smallest.
    const std::uint32_t fromSmallest = Levels() - 1 - level;
    switch (FLayout) {
    case TPyramidLayout::DeepZoom:
        return DeepZoomTilesFolder(name) + std::to_string(fromSmallest) + "/" + std::to_string(column) + "_" +
               std::to_string(row) + extension;
    case TPyramidLayout::Zoomify: {
        // Tiles are numbered row by row, smaller levels first, 256 to a group. In the example,
        // level 0, column 2, row 1 has index 3 + 1 x 3 + 2 = 8: "TileGroup0/2-2-1".
        const std::uint64_t index = FTilesBefore[level] + std::uint64_t(row) * Columns(level) + column;
        return name + "/TileGroup" + std::to_string(index / 256) + "/" + std::to_string(fromSmallest) + "-" +
               std::to_string(column) + "-" + std::to_string(row) + extension;
    }
    case TPyramidLayout::Iiif: {
        // The region in pixels of the whole image, then the tile's own size.
        const TTileRect tile = Tile(level, column, row);
        // One pixel of the level spans 2^level pixels of the image. In the example, level 1,
        // column 1, row 0 starts at 256 x 2 = 512 and is clipped to 600 - 512 = 88 wide, giving
        // "512,0,88,400/44,200".
        const std::uint64_t scale = std::uint64_t(1) << level;
        const std::uint64_t x = std::uint64_t(tile.X0) * scale, y = std::uint64_t(tile.Y0) * scale;
        const std::uint64_t w = std::min<std::uint64_t>(std::uint64_t(FTileSize) * scale, Width(0) - x);
        const std::uint64_t h = std::min<std::uint64_t>(std::uint64_t(FTileSize) * scale, Height(0) - y);
        return name + "/" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
               std::to_string(h) + "/" + std::to_string(tile.Width()) + "," + std::to_string(tile.Height()) +
               "/0/default" + extension;
    }
    }
    throw std::invalid_argument("TilePath: unknown layout");
}

std::string DeepZoomDescription(const TPyramidGeometry& geometry, TTileSuffix suffix)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"\n"
                       "  Format=\"") +
           SuffixText(suffix) + "\"\n  Overlap=\"" + std::to_string(geometry.Overlap()) + "\"\n  TileSize=\"" +
           std::to_string(geometry.TileSize()) + "\"\n  >\n  <Size \n    Height=\"" +
           std::to_string(geometry.Height(0)) + "\"\n    Width=\"" + std::to_string(geometry.Width(0)) +
           "\"\n  />\n</Image>\n";
}

namespace {

// Bytes from 0x80 up pass through unchanged, so the result is valid JSON only if the text is
// UTF-8.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::string IiifInfoJson(const TPyramidGeometry& geometry, const std::string& id, TTileSuffix suffix)
{
    // Every level written is listed, the last one (the whole image in one
    // tile) too: a viewer asks only for the scales listed.
    std::string scales;
    for (std::uint32_t level = 0; level < geometry.Levels(); ++level)
        scales += (level ? ",\n        " : "") + std::to_string(std::uint64_t(1) << level);
    // The levels held in one tile, which viewers ask for as whole images.
    std::string sizes;
    for (const TIiifSize& size : IiifFullImageSizes(geometry))
        sizes += std::string(sizes.empty() ? "" : ",\n") + "    {\n      \"width\": " + std::to_string(size.Width) +
                 ",\n      \"height\": " + std::to_string(size.Height) + "\n    }";
    // Stays empty for JPEG, the format IIIF viewers ask for by default; another suffix has to be
    // announced, or they would request files that were not written.
    std::string formats;
    if (suffix != TTileSuffix::Jpg) {
        const std::string format = JsonString(SuffixText(suffix));
        formats = "  \"preferredFormats\": [\n    " + format + "\n  ],\n  \"extraFormats\": [\n    " + format +
                  "\n  ],\n";
    }
    return "{\n"
           "  \"@context\": \"http://iiif.io/api/image/3/context.json\",\n"
           "  \"id\": " + JsonString(id) + ",\n"
           "  \"type\": \"ImageService3\",\n"
           "  \"profile\": \"level0\",\n"
           "  \"protocol\": \"http://iiif.io/api/image\",\n" +
           formats +
           "  \"tiles\": [\n"
           "    {\n"
           "      \"scaleFactors\": [\n        " + scales + "\n      ],\n"
           "      \"width\": " + std::to_string(geometry.TileSize()) + "\n"
           "    }\n"
           "  ],\n"
           "  \"sizes\": [\n" + sizes + "\n  ],\n"
           "  \"width\": " + std::to_string(geometry.Width(0)) + ",\n"
           "  \"height\": " + std::to_string(geometry.Height(0)) + "\n"
           "}\n";
}

std::string ZoomifyProperties(const TPyramidGeometry& geometry)
{
    // NUMTILES counts the tiles of all levels, as the numbering in TilePath does.
    return "<IMAGE_PROPERTIES WIDTH=\"" + std::to_string(geometry.Width(0)) + "\" HEIGHT=\"" +
           std::to_string(geometry.Height(0)) + "\" NUMTILES=\"" + std::to_string(geometry.TileCount()) +
           "\" NUMIMAGES=\"1\" VERSION=\"1.8\" TILESIZE=\"" + std::to_string(geometry.TileSize()) + "\" />\n";
}

std::string RelativeIiifId(const std::string& name)
{
    // A file name: no '/' to keep.
    return UrlOfPath(name);
}
