#include "output/image_output.hpp"

#include "psd/psd_limits.hpp"

#include <algorithm>
#include <stdexcept>

void TImageOutput::Write(const void* data, std::size_t size)
{
    const iovec piece{const_cast<void*>(data), size};
    Write(&piece, 1);
}

const std::vector<TImageFormatChoice>& ImageFormatChoices()
{
    static const std::vector<TImageFormatChoice> choices{
        {TImageFormat::Raw, "RAW"},          {TImageFormat::Tiff, "TIFF"}, {TImageFormat::Psb, "PSB"},
        {TImageFormat::Dzi, "Deep Zoom"}, {TImageFormat::Iiif, "IIIF"}, {TImageFormat::Zoomify, "Zoomify"}};
    return choices;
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
    throw std::invalid_argument("ImageExtension: unknown format");
}

std::string ImageExtension(const TImageOutputOptions& options, const TImageShape& shape)
{
    if (IsPyramidFormat(options.Format) && options.Pyramid.Container == TPyramidContainer::Zip)
        return (options.Format == TImageFormat::Dzi ? "" : ImageExtension(options.Format, shape)) + ".zip";
    return ImageExtension(options.Format, shape);
}

bool IsPyramidFormat(TImageFormat format)
{
    return format == TImageFormat::Dzi || format == TImageFormat::Iiif || format == TImageFormat::Zoomify;
}
