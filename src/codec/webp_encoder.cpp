#include "codec/webp_encoder.hpp"

#include <webp/encode.h>

#include <stdexcept>

std::vector<std::uint8_t> EncodeWebp(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                     std::size_t rowBytes, int quality, std::uint32_t samples)
{
    if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        throw std::runtime_error("WebP encoding failed: a side is 0 or above " + std::to_string(WEBP_MAX_DIMENSION));
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        samples == 4 ? WebPEncodeRGBA(pixels, int(width), int(height), int(rowBytes), float(quality), &encoded)
                     : WebPEncodeRGB(pixels, int(width), int(height), int(rowBytes), float(quality), &encoded);
    if (size == 0) throw std::runtime_error("WebP encoding failed");
    std::vector<std::uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}
