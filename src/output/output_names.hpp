#pragma once

#include "core/image_shape.hpp"
#include "kro/kro_header.hpp"
#include "output/image_output.hpp"

#include <cstdint>
#include <string>

// Every name Tessaran gives a file it writes. An output goes beside its
// input, or into `outputFolder` under the same name when one is given
// ("out" and "out/" alike).

// The front part shared by the names written beside a KRO file: its folder
// (up to and including the last "/"), then its name without the last four
// characters (the ".kro" extension, whatever those characters are).
// "/data/scan.kro" gives "/data/scan"; "/data/image" gives "/data/i".
std::string KroNameStem(const std::string& kroPath);

// The same for any input: its folder and name without the extension of a
// picture Tessaran reads (".kro", ".raw", ".psd", ".psb", ".tif", ".tiff",
// any case; another name loses its last four characters, as KroNameStem).
// When the name then ends in the image's own "_WxH" (`width` x `height`,
// not 0), that goes too, so that a name carries one size:
// "/d/scan_25000X12000.psb" of 25000 x 12000 gives "/d/scan".
std::string InputNameStem(const std::string& path, std::uint64_t width = 0, std::uint64_t height = 0);

// What follows "NAME_WxH" for an image of `shape` saved as `format`:
// ".raw", ".tif", ".psb", or ".psd" when a Photoshop file of that size needs
// no large-document format; ".dzi" for Deep Zoom, and the end of the
// folder's name for IIIF ("_iiif") and Zoomify ("_zoomify"), so that each
// layout has names (and a page) of its own.
std::string ImageExtension(TImageFormat format, const TImageShape& shape);
// The same with every option: a pyramid in a zip is ".zip" (Deep Zoom),
// "_iiif.zip" or "_zoomify.zip".
std::string ImageExtension(const TImageOutputOptions& options, const TImageShape& shape);

// The whole-image RAW file beside a KRO file: "/data/city.kro" of
// 20000 x 15000 pixels gives "/data/city_20000X15000.raw".
std::string RawImageName(const std::string& kroPath, std::uint64_t width, std::uint64_t height);

// The whole image's file beside the KRO file: "/data/city.kro" of
// 20000 x 15000 pixels gives "/data/city_20000X15000.raw", ".tif", ".psd"
// (".psb" above 30000 pixels a side, or when the file could pass 2 GiB).
std::string WholeImageName(const std::string& kroPath, const TImageShape& shape, TImageFormat format);
// The same for every option: a web pyramid is "/data/city_20000X15000.dzi",
// the folder "/data/city_20000X15000_iiif" (or "_zoomify"), or the zip
// "/data/city_20000X15000.zip" (or "_iiif.zip", "_zoomify.zip").
std::string WholeImageName(const std::string& kroPath, const TImageShape& shape, const TImageOutputOptions& options,
                           const std::string& outputFolder = {});

// The file the conversion of the KRO file at `kroPath` (its accepted
// `header`) writes, saved as `options` say: its WholeImageName, but for a
// RAW file of a KRO file shorter than its header says, the height is the
// number of whole rows the file holds, which is all the RAW file gets
// ("/data/cut_8000X1562.raw"). The other formats take the whole image or
// nothing.
std::string ConvertedImageName(const std::string& kroPath, const TKroHeader& header,
                               const TImageOutputOptions& options, const std::string& outputFolder = {});
// The same for any input of `image`'s size that holds `rowsInFile` whole
// rows: a RAW file gets those, the other formats the whole image.
std::string ConvertedImageName(const std::string& path, const TImageShape& image, std::uint64_t rowsInFile,
                               const TImageOutputOptions& options, const std::string& outputFolder = {});

// The file of the region `shape` pixels large whose top-left pixel is
// (`left`, `top`): "/data/city.kro" and 300 x 250 at 200, 100 give
// "/data/city_300X250_at_200_100.raw" (".tif", ".psd", ".psb" as for the
// whole image).
std::string RegionImageName(const std::string& kroPath, std::uint64_t left, std::uint64_t top,
                            const TImageShape& shape, const TImageOutputOptions& options,
                            const std::string& outputFolder = {});

// The merge's image of tiles named "BASE_...": "BASE_WxH" and its
// ImageExtension, beside the first tile unless `outputFolder` is given.
std::string MergedImageName(const std::string& baseName, const TImageShape& shape,
                            const TImageOutputOptions& options, const std::string& outputFolder);

// The preview written beside a KRO file: "/data/scan.kro" gives
// "/data/scan_preview.png".
std::string PreviewName(const std::string& kroPath, const std::string& outputFolder = {});

// The front part shared by all tile names of a KRO file: "/data/scan.kro"
// gives "/data/scan_", "/data/image" gives "/data/i_"; of any input its
// InputNameStem for an image of `width` x `height` and "_"
// ("/data/scan_25000X12000.psb" gives "/data/scan_").
std::string TileNamePrefix(const std::string& kroPath, std::uint64_t width = 0, std::uint64_t height = 0);
// A tile's path without its extension: the prefix, the width "X" height
// of the tile's file, "_x" column "y" row, for example
// "/data/scan_5000X2000_x3y2"; tiles that overlap their neighbours by
// `overlap` pixels end in "_o" and that: "/data/scan_5016X2008_x3y2_o8".
std::string TileStem(const std::string& prefix, std::uint64_t width, std::uint64_t height, std::uint64_t column,
                     std::uint64_t row, std::uint32_t overlap = 0);
// A tile's Photoshop file: the stem and ".psd" (".psb" when that size needs
// the large-document format).
std::string PsdTileName(const std::string& stem, const TImageShape& shape);
// What every tile name of the KRO file takes, as a pattern with "*" for the
// sizes and places: "/out/scan_*_x*y*.raw" (".psd" for Photoshop tiles).
std::string TileNamesPattern(const std::string& kroPath, bool psd, const std::string& outputFolder,
                             std::uint64_t width = 0, std::uint64_t height = 0);

// A web pyramid's name, after which everything it writes is named: the
// main path's file name without ".dzi" or ".zip" ("NAME_WXH",
// "NAME_WXH_iiif", "NAME_WXH_zoomify").
std::string PyramidName(const std::string& path, const TImageOutputOptions& options);
// The pyramid's viewer page "NAME.html", the folder of the viewer's own
// files beside it "NAME_viewer/", and Deep Zoom's descriptor "NAME.dzi" and
// tile folder "NAME_files/".
std::string PyramidPageName(const std::string& name);
std::string PyramidViewerFolder(const std::string& name);
std::string DeepZoomDescriptorName(const std::string& name);
std::string DeepZoomTilesFolder(const std::string& name);
// The viewer page written beside the pyramid at `path` (the .dzi file or
// the folder): "/d/city_300X200.dzi" gives "/d/city_300X200.html". "" when
// the options write no pyramid, or a zip, which holds its page.
std::string PyramidPagePath(const std::string& path, const TImageOutputOptions& options);
