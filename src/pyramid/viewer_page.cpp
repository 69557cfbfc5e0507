#include "pyramid/viewer_page.hpp"

#include "output/output_names.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/viewer_files.hpp"
#include "pyramid/web_text.hpp"

namespace {

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string WithoutSlash(std::string path)
{
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// The viewer's own Zoomify source makes its tiers by halving the size
// rounding down, where the tiers written round up (as every Zoomify writer
// does): where a side / 2^k falls between 256 and 257 it asks for tiers and
// tiles that are not there. So the page names the tiles itself, from the
// tiers written: the viewer's level L is the tier L counted from the
// smallest, half as large as the next at each step (a side / 2^k rounded
// up, as written), and the tiles are numbered row by row from the smallest
// tier, tile n lying in TileGroup(n / 256).
std::string ZoomifyTileSource(const TViewerPageSource& source)
{
    const TPyramidGeometry geometry(TPyramidLayout::Zoomify, source.Width, source.Height, source.TileSize, 0);
    // [columns, number of the tier's first tile] for each tier, smallest first.
    std::string tiers;
    std::uint64_t first = 0;
    for (std::uint32_t level = geometry.Levels(); level-- > 0;) {
        tiers += (tiers.empty() ? "[" : ", [") + std::to_string(geometry.Columns(level)) + ", " +
                 std::to_string(first) + "]";
        first += std::uint64_t(geometry.Columns(level)) * geometry.Rows(level);
    }
    return "(function () {\n"
           "        var tiers = [" + tiers + "];\n"
           "        var tilesUrl = " + JsString(UrlOfPath(WithSlash(source.TilesLocation))) + ";\n"
           "        return {\n"
           "            width: " + std::to_string(source.Width) + ",\n"
           "            height: " + std::to_string(source.Height) + ",\n"
           "            tileSize: " + std::to_string(source.TileSize) + ",\n"
           "            tileOverlap: 0,\n"
           "            minLevel: 0,\n"
           "            maxLevel: " + std::to_string(geometry.Levels() - 1) + ",\n"
           "            getTileUrl: function (level, x, y) {\n"
           "                var n = tiers[level][1] + y * tiers[level][0] + x;\n"
           "                return tilesUrl + \"TileGroup\" + Math.floor(n / 256) + \"/\" + level + \"-\" + x + \"-\" + y +\n"
           "                    \".\" + " + JsString(UrlOfPath(source.Suffix)) + ";\n"
           "            }\n"
           "        };\n"
           "    })()";
}

// The tile source as the viewer takes it inline: nothing is fetched but the
// tiles, which a page opened from the disk may load as images (a browser
// refuses a script's request for the .dzi or info.json file there).
std::string TileSourceScript(const TViewerPageSource& source)
{
    switch (source.Layout) {
    case TPyramidLayout::DeepZoom:
        // The viewer knows a Deep Zoom description by this text within its
        // namespace; the address form of the namespace is not needed.
        return "{\n"
               "        Image: {\n"
               "            xmlns: \"schemas.microsoft.com/deepzoom/2008\",\n"
               "            Url: " + JsString(UrlOfPath(WithSlash(source.TilesLocation))) + ",\n"
               "            Format: " + JsString(UrlOfPath(source.Suffix)) + ",\n"
               "            Overlap: " + std::to_string(source.Overlap) + ",\n"
               "            TileSize: " + std::to_string(source.TileSize) + ",\n"
               "            Size: {Width: " + std::to_string(source.Width) +
               ", Height: " + std::to_string(source.Height) + "}\n"
               "        }\n"
               "    }";
    case TPyramidLayout::Iiif:
        // The info.json beside the tiles, with its identifier replaced by the
        // tiles' folder relative to the page: the viewer asks for each tile
        // as identifier/region/size/0/default.format, the format being "jpg"
        // unless told. It counts the levels from the largest scale factor;
        // the region is "full" for a tile of the whole image, "x,y,w,h"
        // otherwise, the size "max" at the image's full size, "w,h" otherwise.
        return "(function () {\n"
               "        var info = JSON.parse(" + JsString(source.IiifInfoJson) + ");\n"
               "        info[\"@id\" in info ? \"@id\" : \"id\"] = " +
               JsString(UrlOfPath(WithoutSlash(source.TilesLocation))) + ";\n"
               "        info.tileFormat = " + JsString(UrlOfPath(source.Suffix)) + ";\n"
               "        return info;\n"
               "    })()";
    case TPyramidLayout::Zoomify: return ZoomifyTileSource(source);
    }
    return "null";
}

// The page: the whole window is the viewer. Its drawer is the plain canvas
// one: every tile from the disk is of another origin to the browser, which
// a WebGL drawer cannot use. The buttons stay in sight, for those who do not
// know that the wheel zooms.
// Where the tiles are transparent, the page shows a checkerboard through
// them (the viewer's canvas is cleared to nothing before tiles are drawn).
constexpr const char* CheckerboardStyle =
    "#viewer { background: repeating-conic-gradient(#c8c8c8 0% 25%, #f4f4f4 0% 50%) 0 0 / 16px 16px; }\n";

std::string PageHtml(const TViewerPageSource& source, const std::string& viewerFolder)
{
    const std::string viewerUrl = UrlOfPath(viewerFolder);
    return "<!DOCTYPE html>\n"
           "<html lang=\"en\">\n"
           "<head>\n"
           "<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" + HtmlText(source.Name) + "</title>\n"
           "<style>\n"
           "html, body { margin: 0; height: 100%; background: #202020; color: #e0e0e0; font-family: sans-serif; }\n"
           "#viewer { width: 100%; height: 100%; }\n" +
           std::string(source.Transparent ? CheckerboardStyle : "") +
           "</style>\n"
           "</head>\n"
           "<body>\n"
           "<div id=\"viewer\"></div>\n"
           "<noscript><p>This page shows the picture with JavaScript, which is turned off.</p></noscript>\n"
           "<script src=\"" + HtmlText(viewerUrl + "openseadragon.min.js") + "\"></script>\n"
           "<script>\n"
           "OpenSeadragon({\n"
           "    id: \"viewer\",\n"
           "    prefixUrl: " + JsString(viewerUrl + "images/") + ",\n"
           "    drawer: \"canvas\",\n"
           "    autoHideControls: false,\n"
           "    showNavigator: true,\n"
           "    navigatorPosition: \"BOTTOM_RIGHT\",\n"
           "    tileSources: " + TileSourceScript(source) + "\n"
           "});\n"
           "</script>\n"
           "</body>\n"
           "</html>\n";
}

} // namespace

std::vector<TPageFile> ViewerPageFilesFrom(const TViewerPageSource& source, const std::filesystem::path& viewerFolder)
{
    const std::string folder = PyramidViewerFolder(source.Name);
    std::vector<TPageFile> files{{PyramidPageName(source.Name), PageHtml(source, folder)}};
    for (TPageFile& file : ReadViewerFiles(viewerFolder))
        files.push_back({folder + file.RelativePath, std::move(file.Contents)});
    return files;
}

std::vector<TPageFile> ViewerPageFiles(const TViewerPageSource& source)
{
    return ViewerPageFilesFrom(source, ViewerFilesFolder());
}
