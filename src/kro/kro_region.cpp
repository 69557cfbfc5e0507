/*
 * Converts one rectangle of a KRO image by checking it against the header and passing it to the
 * general rectangle converter.
 */
#include "kro/kro_region.hpp"

#include "convert/convert_image.hpp"
#include "kro/kro_image_source.hpp"

#include <stdexcept>

bool RegionInsideImage(const TKroRegion& region, const TKroHeader& header)
{
    return RectInsideImage(region, TImageShape{header.Width, header.Height, header.Bits});
}

void ConvertKroRegion(const std::string& kroPath, const std::string& outputPath, const TImageOutputOptions& options,
                      const TKroHeader& header, const TKroRegion& region, std::span<std::uint8_t> buffer,
                      TFrontEnd& frontEnd)
{
    // Checked before the source is opened or any output begun, so a bad region leaves files
    // untouched. It counts as a caller's mistake, hence std::invalid_argument and not
    // TOperationError.
    if (!RegionInsideImage(region, header)) throw std::invalid_argument("ConvertKroRegion: region outside the image");
    TKroImageSource kro(kroPath, header, options.Alpha);
    ConvertRect(kro, outputPath, options, {region.Left, region.Top, region.Width, region.Height}, buffer, frontEnd);
}
