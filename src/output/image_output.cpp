/*
 * Turns a write of one buffer into the derived class's write of pieces, and answers which formats
 * are offered and which are web pyramids.
 */
#include "output/image_output.hpp"

#include <algorithm>
#include <stdexcept>

void TImageOutput::Write(const void* data, std::size_t size)
{
    // iovec holds its base as a non-const pointer, hence the cast.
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

bool IsPyramidFormat(TImageFormat format)
{
    return format == TImageFormat::Dzi || format == TImageFormat::Iiif || format == TImageFormat::Zoomify;
}
