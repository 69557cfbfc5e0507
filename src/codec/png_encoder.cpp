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

} // namespace

// Frees libpng's state however the encoding ends.
struct TPngRowEncoder::TState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    std::vector<std::uint8_t> Out;
    std::uint32_t Height = 0;
    std::uint32_t Rows = 0;
    ~TState() { png_destroy_write_struct(&Png, &Info); }
};

TPngRowEncoder::TPngRowEncoder(std::uint32_t width, std::uint32_t height, int channels,
                               TPngCompression compression)
    : F(std::make_unique<TState>())
{
    if (width == 0 || height == 0) throw std::runtime_error("PNG encoding failed: the image is empty");
    if (channels != 3 && channels != 4) throw std::runtime_error("PNG encoding failed: 3 or 4 channels expected");
    F->Height = height;
    // Errors come back as C++ exceptions thrown from the error callback
    // (libpng is built with C++-compatible unwinding on Debian), so no setjmp.
    F->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, IgnoreWarning);
    if (!F->Png) throw std::runtime_error("PNG encoding failed: out of memory");
    F->Info = png_create_info_struct(F->Png);
    if (!F->Info) throw std::runtime_error("PNG encoding failed: out of memory");

    F->Out.reserve(std::size_t(width) * height * channels / 2 + 1024);
    png_set_write_fn(F->Png, &F->Out, AppendToVector, FlushNothing);
    png_set_IHDR(F->Png, F->Info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 6 with adaptive filters: libpng's default balance of size and time.
    png_set_compression_level(F->Png, 6);
    if (compression == TPngCompression::RunLength) png_set_compression_strategy(F->Png, Z_RLE);
    png_write_info(F->Png, F->Info);
}

TPngRowEncoder::~TPngRowEncoder() = default;

void TPngRowEncoder::AddRow(const std::uint8_t* row)
{
    if (F->Rows == F->Height) throw std::runtime_error("PNG encoding failed: more rows than the image has");
    png_write_row(F->Png, const_cast<png_bytep>(row));
    ++F->Rows;
}

std::vector<std::uint8_t> TPngRowEncoder::Finish()
{
    if (F->Rows != F->Height) throw std::runtime_error("PNG encoding failed: rows of the image are missing");
    png_write_end(F->Png, nullptr);
    return std::move(F->Out);
}

std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    std::size_t rowBytes, int channels, TPngCompression compression)
{
    TPngRowEncoder encoder(width, height, channels, compression);
    for (std::uint32_t y = 0; y < height; ++y) encoder.AddRow(pixels + y * rowBytes);
    return encoder.Finish();
}
