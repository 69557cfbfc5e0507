/*
 * Compresses a whole picture in one libwebp call and, when a profile is given, passes the result
 * through libwebpmux to add it. EncodeWebp checks the sides, copies libwebp's buffer into a vector
 * and hands that to WithProfile, which assembles a new file around the image already compressed,
 * so the pixels are not encoded twice.
 */
#include "codec/webp_encoder.hpp"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <stdexcept>

namespace {

struct TMuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// The encoded image with the profile's chunk added: libwebpmux writes the
// VP8X header that says the chunk is there.
std::vector<std::uint8_t> WithProfile(const std::vector<std::uint8_t>& image, const TIccProfile& profile)
{
    const std::unique_ptr<WebPMux, TMuxDeleter> mux(WebPMuxNew());
    if (!mux) throw std::bad_alloc();
    // The 0 given to the mux calls below means no copy: the mux only points at `image` and
    // `profile`, so both must stay unchanged until the file is assembled.
    const WebPData imageData{image.data(), image.size()};
    const WebPData iccData{profile.Bytes.data(), profile.Bytes.size()};
    WebPData assembled{nullptr, 0};
    if (WebPMuxSetImage(mux.get(), &imageData, 0) != WEBP_MUX_OK ||
        WebPMuxSetChunk(mux.get(), "ICCP", &iccData, 0) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw std::runtime_error("WebP encoding failed: the colour profile could not be added");
    std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

} // namespace

std::vector<std::uint8_t> EncodeWebp(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                     std::size_t rowBytes, int quality, std::uint32_t samples,
                                     const TIccProfile* profile)
{
    // Comes before the casts to int below: a side that passes is at most 16383, so it cannot turn
    // negative.
    if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        throw std::runtime_error("WebP encoding failed: a side is 0 or above " + std::to_string(WEBP_MAX_DIMENSION));
    std::uint8_t* encoded = nullptr;
    const std::size_t size =
        samples == 4 ? WebPEncodeRGBA(pixels, int(width), int(height), int(rowBytes), float(quality), &encoded)
                     : WebPEncodeRGB(pixels, int(width), int(height), int(rowBytes), float(quality), &encoded);
    // libwebp's one-call encoders report failure only as size 0, without a reason.
    if (size == 0) throw std::runtime_error("WebP encoding failed");
    std::vector<std::uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return profile != nullptr ? WithProfile(out, *profile) : out;
}
