#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The three web pyramid layouts Tessaran writes.
enum class TPyramidLayout { DeepZoom, Iiif, Zoomify };

// What a viewer page must know of the pyramid beside it. Paths are relative
// to the folder that holds the page, written with '/'.
struct TViewerPageSource {
    TPyramidLayout Layout = TPyramidLayout::DeepZoom;
    std::string Name;                // "city_20000X15000", "city_20000X15000_iiif": the page is Name + ".html"
    std::uint32_t Width = 0;         // the image's full size in pixels
    std::uint32_t Height = 0;
    std::uint32_t TileSize = 254;
    std::uint32_t Overlap = 1;
    std::string Suffix = "jpg";      // "jpg", "png" or "webp"
    std::string TilesLocation;       // "city_20000X15000_files/" (Deep Zoom) or "city_20000X15000_iiif/"
    std::string IiifInfoJson;        // IIIF only: the info.json text written beside the tiles
    bool Transparent = false;        // tiles with alpha: shown over a checkerboard, as editors show it
};

// One file of the page, relative to the folder of the page.
struct TPageFile {
    std::string RelativePath;  // "city_20000X15000.html", "city_20000X15000_viewer/openseadragon.min.js", ...
    std::string Contents;
};

// The viewer page for `source` and the viewer's script and button images it
// loads, so that the page opens from the disk with no network and no web
// server: the tile source is written into the page, not fetched. Throws
// TOperationError when the viewer's own files cannot be found or read.
std::vector<TPageFile> ViewerPageFiles(const TViewerPageSource& source);
