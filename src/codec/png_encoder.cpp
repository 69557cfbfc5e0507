#include "codec/png_encoder.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// What libpng said when it gave up, kept for the C++ side: libpng is C, so
// its errors jump back to the call that began them (Guarded below).
struct TPngErrors {
    char Text[200] = {};
    bool OutOfMemory = false;
    std::exception_ptr Failure;  // of the output, thrown once libpng is left
};

void AppendToOutput(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<TSpillBytes*>(png_get_io_ptr(png));
    bool appended = false;
    try {
        out->Append(data, length);
        appended = true;
    } catch (const std::bad_alloc&) {
        static_cast<TPngErrors*>(png_get_error_ptr(png))->OutOfMemory = true;
    } catch (...) {
        static_cast<TPngErrors*>(png_get_error_ptr(png))->Failure = std::current_exception();
    }
    // Outside the handler: png_error jumps away.
    if (!appended) png_error(png, "Unable to write the file");
}

void FlushNothing(png_structp) {}

[[noreturn]] void JumpBack(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<TPngErrors*>(png_get_error_ptr(png));
    std::strncpy(errors->Text, message, sizeof errors->Text - 1);
    // libpng's allocation failures all say so.
    if (std::strstr(message, "memory") != nullptr) errors->OutOfMemory = true;
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

} // namespace

// Frees libpng's state however the encoding ends.
struct TPngRowEncoder::TState {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngErrors Errors;
    TSpillBytes Out;
    std::uint32_t Height = 0;
    std::uint32_t Rows = 0;
    ~TState() { png_destroy_write_struct(&Png, &Info); }

    // Runs libpng calls; `call` holds nothing that needs destroying, as an
    // error jumps over it. Out of memory comes back as std::bad_alloc.
    template <class TCall>
    void Guarded(const TCall& call)
    {
        if (setjmp(png_jmpbuf(Png)) != 0) {
            if (Errors.Failure) std::rethrow_exception(Errors.Failure);
            if (Errors.OutOfMemory) throw std::bad_alloc();
            throw std::runtime_error(std::string("PNG encoding failed: ") + Errors.Text);
        }
        call();
    }
};

TPngRowEncoder::TPngRowEncoder(std::uint32_t width, std::uint32_t height, int channels,
                               TPngCompression compression, int windowBits, TSpillBytes out,
                               const TIccProfile* profile)
    : F(std::make_unique<TState>())
{
    F->Out = std::move(out);
    if (width == 0 || height == 0) throw std::runtime_error("PNG encoding failed: the image is empty");
    if (channels != 3 && channels != 4) throw std::runtime_error("PNG encoding failed: 3 or 4 channels expected");
    F->Height = height;
    F->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &F->Errors, JumpBack, IgnoreWarning);
    if (!F->Png) throw std::bad_alloc();
    F->Info = png_create_info_struct(F->Png);
    if (!F->Info) throw std::bad_alloc();

    F->Guarded([&] {
        png_set_write_fn(F->Png, &F->Out, AppendToOutput, FlushNothing);
        png_set_IHDR(F->Png, F->Info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Level 6 with adaptive filters: libpng's default balance of size and time.
        png_set_compression_level(F->Png, 6);
        if (compression == TPngCompression::RunLength) png_set_compression_strategy(F->Png, Z_RLE);
        if (windowBits < 15) {
            // A smaller window, hash table and output block, in proportion:
            // zlib's own pairing of window and memory level.
            windowBits = std::max(windowBits, 9);
            png_set_compression_window_bits(F->Png, windowBits);
            png_set_compression_mem_level(F->Png, std::max(1, windowBits - 7));
            png_set_compression_buffer_size(F->Png, std::size_t(1) << windowBits);
        }
        // The name is the chunk's own label, which readers do not show. The
        // profile is embedded as given, as in every other format: libpng's
        // check of known sRGB profiles would refuse the HP one of 1998 that
        // Photoshop embeds by default ("known incorrect sRGB profile").
        png_set_option(F->Png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
        if (profile != nullptr)
            png_set_iCCP(F->Png, F->Info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile->Bytes.data(),
                         png_uint_32(profile->Bytes.size()));
        png_write_info(F->Png, F->Info);
    });
}

TPngRowEncoder::~TPngRowEncoder() = default;


void TPngRowEncoder::AddRow(const std::uint8_t* row)
{
    if (F->Rows == F->Height) throw std::runtime_error("PNG encoding failed: more rows than the image has");
    F->Guarded([this, row] { png_write_row(F->Png, const_cast<png_bytep>(row)); });
    ++F->Rows;
}

TSpillBytes TPngRowEncoder::FinishBytes()
{
    if (F->Rows != F->Height) throw std::runtime_error("PNG encoding failed: rows of the image are missing");
    F->Guarded([this] { png_write_end(F->Png, nullptr); });
    // Many small files may be held before they are written: each keeps
    // only its bytes.
    F->Out.Seal();
    return std::move(F->Out);
}

std::vector<std::uint8_t> TPngRowEncoder::Finish()
{
    return FinishBytes().TakeAll();
}

std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    std::size_t rowBytes, int channels, TPngCompression compression)
{
    TPngRowEncoder encoder(width, height, channels, compression);
    for (std::uint32_t y = 0; y < height; ++y) encoder.AddRow(pixels + y * rowBytes);
    return encoder.Finish();
}
