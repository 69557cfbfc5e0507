/*
 * Builds output paths from an input path, an image shape and the options. Most names take a stem
 * cut from the input, gain a size part and an extension, and go through InFolder with the output
 * folder. The extension can depend on the written rows and channels, so the conversion and region
 * names settle those first. Pyramid names go the other way: they are cut from a finished main
 * path, which must have been made with the same options.
 */
#include "output/output_names.hpp"

#include "core/file_io.hpp"
#include "core/shared_ops.hpp"
#include "core/size_in_name.hpp"
#include "psd/psd_limits.hpp"

#include <cctype>
#include <stdexcept>

namespace {

// "_WxH": the size every image name carries.
std::string SizePart(std::uint64_t width, std::uint64_t height)
{
    return "_" + std::to_string(width) + "X" + std::to_string(height);
}

bool EndsWithLonger(const std::string& name, const std::string& end)
{
    // Strictly longer, so that a file named just ".zip" keeps its name instead of ending up with
    // none.
    return name.size() > end.size() && name.ends_with(end);
}

} // namespace

std::string KroNameStem(const std::string& kroPath)
{
    const std::size_t nameStart = FolderOf(kroPath).size();
    const std::size_t nameLength = kroPath.size() - nameStart;
    // A name under four characters is dropped whole: "/d/abc" gives "/d/". Without the test, 3 - 4
    // would wrap round and substr would keep the full name.
    return kroPath.substr(0, nameStart) + kroPath.substr(nameStart, nameLength >= 4 ? nameLength - 4 : 0);
}

std::string InputNameStem(const std::string& path, std::uint64_t width, std::uint64_t height)
{
    const std::size_t nameStart = FolderOf(path).size();
    const std::size_t dot = path.rfind('.');
    std::string stem = KroNameStem(path);
    // A dot in the folder or at the start of the name begins no extension; such a path keeps the
    // four-character cut.
    if (dot != std::string::npos && dot > nameStart) {
        std::string extension = path.substr(dot);
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Matters most for ".tiff": cutting four characters from "/d/scan.tiff" would leave
        // "/d/scan.", with its dot.
        for (const char* known : {".kro", ".raw", ".psd", ".psb", ".tif", ".tiff"})
            if (extension == known) stem = path.substr(0, dot);
    }
    // An image named by its size (a file Tessaran wrote) keeps one size in
    // the names made from it.
    if (width > 0 && height > 0) {
        // Only the name is searched, so a size in the folder's name does not count. A size that
        // differs from the image's stays in the stem.
        const auto named = SizeAtEndOf(stem.substr(nameStart));
        if (named && named->Width == width && named->Height == height)
            stem.resize(stem.rfind('_'));
    }
    return stem;
}

std::string ImageExtension(TImageFormat format, const TImageShape& shape)
{
    switch (format) {
    case TImageFormat::Raw: return ".raw";
    case TImageFormat::Tiff: return ".tif";
    // A side beyond what Photoshop files hold gets the large-document name;
    // the writer refuses it.
    case TImageFormat::Psb: return PsdExtension(shape);
    case TImageFormat::Dzi: return ".dzi";
    // The folders of the other layouts are named after their layout, so
    // that no two layouts of one picture share a folder or a page.
    case TImageFormat::Iiif: return "_iiif";
    case TImageFormat::Zoomify: return "_zoomify";
    }
    // Reached only by a value outside the enum, as each format returns above.
    throw std::invalid_argument("ImageExtension: unknown format");
}

std::string ImageExtension(const TImageOutputOptions& options, const TImageShape& shape)
{
    // Deep Zoom gives up its ".dzi" here, while the other two keep their layout ending before
    // ".zip".
    if (IsPyramidFormat(options.Format) && options.Pyramid.Container == TPyramidContainer::Zip)
        return (options.Format == TImageFormat::Dzi ? "" : ImageExtension(options.Format, shape)) + ".zip";
    return ImageExtension(options.Format, shape);
}

std::string RawImageName(const std::string& kroPath, std::uint64_t width, std::uint64_t height)
{
    // The 8 bits only fill the shape: a RAW name does not depend on them.
    return WholeImageName(kroPath, {width, height, 8}, TImageFormat::Raw);
}

std::string WholeImageName(const std::string& kroPath, const TImageShape& shape, TImageFormat format)
{
    return WholeImageName(kroPath, shape, TImageOutputOptions{format});
}

std::string WholeImageName(const std::string& kroPath, const TImageShape& shape, const TImageOutputOptions& options,
                           const std::string& outputFolder)
{
    return InFolder(InputNameStem(kroPath, shape.Width, shape.Height) + SizePart(shape.Width, shape.Height) +
                        ImageExtension(options, shape),
                    outputFolder);
}

std::string ConvertedImageName(const std::string& path, const TImageShape& image, std::uint64_t rowsInFile,
                               const TImageOutputOptions& options, const std::string& outputFolder)
{
    const std::uint64_t rows = options.Format == TImageFormat::Raw ? rowsInFile : image.Height;
    // A kept alpha (the image's fourth sample) makes a larger Photoshop
    // file, which may be a PSB then.
    const TImageShape written{image.Width, rows, image.Bits, options.Alpha ? image.Channels : RawChannels};
    // The stem is matched against the image's full height, the new size part uses the rows
    // written: "/data/cut_8000X6000.kro" of that size with 1562 whole rows gives
    // "/data/cut_8000X1562.raw".
    return InFolder(InputNameStem(path, image.Width, image.Height) + SizePart(written.Width, written.Height) +
                        ImageExtension(options, written),
                    outputFolder);
}

std::string ConvertedImageName(const std::string& kroPath, const TKroHeader& header,
                               const TImageOutputOptions& options, const std::string& outputFolder)
{
    std::uint64_t rows = header.Height;
    if (options.Format == TImageFormat::Raw) {
        // Looked up for RAW only, since the overload called below ignores the row count for other
        // formats. A negative size leaves the header's height standing.
        const std::int64_t size = GetFileSizeOf(kroPath);
        if (size >= 0) rows = KroRowsInFile(header, size);
    }
    // A KRO pixel always has its fourth sample.
    return ConvertedImageName(kroPath, {header.Width, header.Height, header.Bits, RawChannels + 1}, rows, options,
                              outputFolder);
}

std::string RegionImageName(const std::string& kroPath, std::uint64_t left, std::uint64_t top,
                            const TImageShape& shape, const TImageOutputOptions& options,
                            const std::string& outputFolder)
{
    const TImageShape written{shape.Width, shape.Height, shape.Bits, options.Alpha ? shape.Channels : RawChannels};
    // KroNameStem keeps a size already in the name, here the whole picture's:
    // "/data/city_800X600.kro" gives "/data/city_800X600_300X250_at_200_100.raw".
    return InFolder(KroNameStem(kroPath) + SizePart(shape.Width, shape.Height) + "_at_" + std::to_string(left) + "_" +
                        std::to_string(top) + ImageExtension(options, written),
                    outputFolder);
}

std::string MergedImageName(const std::string& baseName, const TImageShape& shape,
                            const TImageOutputOptions& options, const std::string& outputFolder)
{
    // The base name is used whole, so it must come already cut, as ParseBaseName leaves it.
    return InFolder(baseName + SizePart(shape.Width, shape.Height) + ImageExtension(options, shape), outputFolder);
}

std::string PreviewName(const std::string& kroPath, const std::string& outputFolder)
{
    // No size is passed, so one in the name stays: "/data/scan_300X200.raw" gives
    // "/data/scan_300X200_preview.png".
    return InFolder(InputNameStem(kroPath) + "_preview.png", outputFolder);
}

std::string TileNamePrefix(const std::string& kroPath, std::uint64_t width, std::uint64_t height)
{
    return InputNameStem(kroPath, width, height) + "_";
}

std::string TileStem(const std::string& prefix, std::uint64_t width, std::uint64_t height, std::uint64_t column,
                     std::uint64_t row, std::uint32_t overlap)
{
    // The prefix already ends in "_", so the size part loses its own. A doubled "_" would shift
    // the second-to-last "_", where ParseBaseName cuts.
    const std::string stem =
        prefix + SizePart(width, height).substr(1) + "_x" + std::to_string(column) + "y" + std::to_string(row);
    return overlap > 0 ? stem + "_o" + std::to_string(overlap) : stem;
}

std::string PsdTileName(const std::string& stem, const TImageShape& shape)
{
    return stem + PsdExtension(shape);
}

std::string TileNamesPattern(const std::string& kroPath, bool psd, const std::string& outputFolder,
                             std::uint64_t width, std::uint64_t height)
{
    // The "*" after "y" also takes in an overlap ending such as "_o8".
    return InFolder(TileNamePrefix(kroPath, width, height), outputFolder) + "*_x*y*" + (psd ? ".psd" : ".raw");
}

std::string PyramidName(const std::string& path, const TImageOutputOptions& options)
{
    // A pyramid folder's path must come without a closing "/", or nothing would be left as the
    // name.
    std::string name = path.substr(FolderOf(path).size());
    const bool zip = options.Pyramid.Container == TPyramidContainer::Zip;
    const std::string extension = zip ? ".zip" : options.Format == TImageFormat::Dzi ? ".dzi" : "";
    // The match is case-sensitive, and a name without the expected ending stays whole.
    if (!extension.empty() && EndsWithLonger(name, extension)) name.resize(name.size() - extension.size());
    return name;
}

std::string PyramidPageName(const std::string& name)
{
    // Adds no folder, nor do the three helpers below; PyramidPagePath puts it in front.
    return name + ".html";
}

std::string PyramidViewerFolder(const std::string& name)
{
    return name + "_viewer/";
}

std::string DeepZoomDescriptorName(const std::string& name)
{
    return name + ".dzi";
}

std::string DeepZoomTilesFolder(const std::string& name)
{
    return name + "_files/";
}

std::string PyramidPagePath(const std::string& path, const TImageOutputOptions& options)
{
    if (!IsPyramidFormat(options.Format) || options.Pyramid.Container == TPyramidContainer::Zip) return "";
    return FolderOf(path) + PyramidPageName(PyramidName(path, options));
}
