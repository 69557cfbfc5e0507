/*
 * Forwards KRO conversions to the general image converter, wrapping the file in a TKroImageSource
 * that lives for the length of the call.
 */
#include "kro/kro_convert.hpp"

#include "convert/convert_image.hpp"
#include "kro/kro_image_source.hpp"

std::int64_t ConvertCountdownStart(std::uint32_t width, std::uint32_t height)
{
    return ConversionCountdownStart(width, height);
}

void ConvertKroToRaw(const std::string& kroPath, const std::string& rawPath, const TKroHeader& header,
                     std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf, TFrontEnd& frontEnd)
{
    // The empty braces leave the output options at their defaults, so changing those defaults in
    // TImageOutputOptions also changes what this call writes.
    ConvertKroImage(kroPath, rawPath, {}, header, inBuf, outBuf, frontEnd);
}

void ConvertKroImage(const std::string& kroPath, const std::string& outputPath, const TImageOutputOptions& options,
                     const TKroHeader& header, std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf,
                     TFrontEnd& frontEnd)
{
    TKroImageSource kro(kroPath, header, options.Alpha);
    ConvertImage(kro, outputPath, options, inBuf, outBuf, frontEnd);
}
