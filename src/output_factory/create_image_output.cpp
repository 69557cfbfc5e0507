/*
 * Chooses the output class for a format and constructs it. The RAW, TIFF and Photoshop classes
 * open their file in the constructor, so a bad path shows here and not at the first write.
 */
#include "output_factory/create_image_output.hpp"

#include "output/psd_image_output.hpp"
#include "output/raw_image_output.hpp"
#include "output/tiff_image_output.hpp"
#include "pyramid/pyramid_image_output.hpp"

#include <stdexcept>

std::unique_ptr<TImageOutput> CreateImageOutput(const std::string& path, const TImageOutputOptions& options)
{
    // Tested before the switch, so a refused call has not touched the path.
    if (options.Alpha && options.Format == TImageFormat::Raw)
        throw std::invalid_argument("CreateImageOutput: RAW files keep three samples a pixel");
    switch (options.Format) {
    case TImageFormat::Raw: return std::make_unique<TRawImageOutput>(path);
    case TImageFormat::Tiff: return std::make_unique<TTiffImageOutput>(path, options.Compression, options.Profile.Given);
    case TImageFormat::Psb: return std::make_unique<TPsdImageOutput>(path, options.Profile.Given);
    case TImageFormat::Dzi:
    case TImageFormat::Iiif:
    case TImageFormat::Zoomify: return std::make_unique<TPyramidImageOutput>(path, options);
    }
    // Reached only by a value outside the listed formats.
    throw std::invalid_argument("CreateImageOutput: unknown format");
}
