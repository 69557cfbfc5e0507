#include "codec/jpeg_encoder.hpp"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Where the compressed bytes go: straight into the caller's vector, grown
// as libjpeg fills it.
struct TVectorDestination {
    jpeg_destination_mgr Manager;
    std::vector<std::uint8_t>* Out;
};

constexpr std::size_t FirstRoom = 64 * 1024;

void StartDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<TVectorDestination*>(info->dest);
    std::vector<std::uint8_t>& out = *destination->Out;
    out.resize(std::max(out.capacity(), FirstRoom));
    destination->Manager.next_output_byte = out.data();
    destination->Manager.free_in_buffer = out.size();
}

boolean GrowDestination(j_compress_ptr info)
{
    // Called only when the room is full.
    auto* destination = reinterpret_cast<TVectorDestination*>(info->dest);
    std::vector<std::uint8_t>& out = *destination->Out;
    const std::size_t used = out.size();
    out.resize(used * 2);
    destination->Manager.next_output_byte = out.data() + used;
    destination->Manager.free_in_buffer = out.size() - used;
    return TRUE;
}

void EndDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<TVectorDestination*>(info->dest);
    destination->Out->resize(destination->Out->size() - destination->Manager.free_in_buffer);
}

[[noreturn]] void ThrowJpegError(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + text);
}

void IgnoreMessage(j_common_ptr, int) {}

// Frees libjpeg's state however the encoding ends.
struct TJpegCompress {
    jpeg_compress_struct Info{};
    jpeg_error_mgr Errors{};
    TJpegCompress()
    {
        Info.err = jpeg_std_error(&Errors);
        // Errors come back as C++ exceptions thrown from the error callback,
        // as the PNG encoder does, so no setjmp.
        Errors.error_exit = ThrowJpegError;
        Errors.emit_message = IgnoreMessage;
        jpeg_create_compress(&Info);
    }
    ~TJpegCompress() { jpeg_destroy_compress(&Info); }
};

} // namespace

void EncodeJpeg(const std::uint8_t* const* rows, std::uint32_t width, std::uint32_t height, int quality,
                std::vector<std::uint8_t>& out)
{
    if (width == 0 || height == 0) throw std::runtime_error("JPEG encoding failed: the image is empty");
    TJpegCompress jpeg;
    TVectorDestination destination{{nullptr, 0, StartDestination, GrowDestination, EndDestination}, &out};
    jpeg.Info.dest = &destination.Manager;
    jpeg.Info.image_width = width;
    jpeg.Info.image_height = height;
    jpeg.Info.input_components = 3;
    jpeg.Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg.Info);
    jpeg_set_quality(&jpeg.Info, quality, TRUE);
    if (quality >= 90) {
        // Fine detail in colour is kept when much detail is asked for.
        jpeg.Info.comp_info[0].h_samp_factor = 1;
        jpeg.Info.comp_info[0].v_samp_factor = 1;
    }
    jpeg.Info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&jpeg.Info, TRUE);
    while (jpeg.Info.next_scanline < height) {
        const auto* next = rows + jpeg.Info.next_scanline;
        jpeg_write_scanlines(&jpeg.Info, const_cast<JSAMPARRAY>(next), height - jpeg.Info.next_scanline);
    }
    jpeg_finish_compress(&jpeg.Info);
}
