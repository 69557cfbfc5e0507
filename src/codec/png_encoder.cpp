#include "codec/png_encoder.hpp"

#include <png.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace {

void AppendToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

[[noreturn]] void ThrowPngError(png_structp, png_const_charp message)
{
    throw std::runtime_error(std::string("PNG encoding failed: ") + message);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Frees libpng's state however the encoding ends.
struct TPngWriteState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~TPngWriteState() { png_destroy_write_struct(&Png, &Info); }
};

} // namespace

namespace {

// Encodes the rows that rowAt(y) gives.
template <class TRowAt>
std::vector<std::uint8_t> EncodeRows(std::uint32_t width, std::uint32_t height, int channels,
                                     TPngCompression compression, TRowAt&& rowAt)
{
    if (width == 0 || height == 0) throw std::runtime_error("PNG encoding failed: the image is empty");
    if (channels != 3 && channels != 4) throw std::runtime_error("PNG encoding failed: 3 or 4 channels expected");

    TPngWriteState state;
    // Errors come back as C++ exceptions thrown from the error callback
    // (libpng is built with C++-compatible unwinding on Debian), so no setjmp.
    state.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, IgnoreWarning);
    if (!state.Png) throw std::runtime_error("PNG encoding failed: out of memory");
    state.Info = png_create_info_struct(state.Png);
    if (!state.Info) throw std::runtime_error("PNG encoding failed: out of memory");

    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(width) * height * channels / 2 + 1024);
    png_set_write_fn(state.Png, &out, AppendToVector, FlushNothing);
    png_set_IHDR(state.Png, state.Info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 6 with adaptive filters: libpng's default balance of size and time.
    png_set_compression_level(state.Png, 6);
    if (compression == TPngCompression::RunLength) png_set_compression_strategy(state.Png, Z_RLE);
    png_write_info(state.Png, state.Info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(state.Png, const_cast<png_bytep>(rowAt(y)));
    png_write_end(state.Png, nullptr);
    return out;
}

} // namespace

std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    std::size_t rowBytes, int channels, TPngCompression compression)
{
    return EncodeRows(width, height, channels, compression, [&](std::uint32_t y) { return pixels + y * rowBytes; });
}
