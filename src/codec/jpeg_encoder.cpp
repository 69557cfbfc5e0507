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

// A tile of a few hundred pixels a side mostly fits; many tiles may be
// under way at once, so the room starts small and doubles.
constexpr std::size_t FirstRoom = 16 * 1024;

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

} // namespace

// Frees libjpeg's state however the encoding ends. Kept in one place on the
// heap: libjpeg holds pointers to the destination and the error handler.
struct TJpegRowEncoder::TState {
    jpeg_compress_struct Info{};
    jpeg_error_mgr Errors{};
    std::vector<std::uint8_t> Out;
    TVectorDestination Destination{{nullptr, 0, StartDestination, GrowDestination, EndDestination}, &Out};
    TState()
    {
        Info.err = jpeg_std_error(&Errors);
        // Errors come back as C++ exceptions thrown from the error callback,
        // as the PNG encoder does, so no setjmp.
        Errors.error_exit = ThrowJpegError;
        Errors.emit_message = IgnoreMessage;
        jpeg_create_compress(&Info);
    }
    ~TState() { jpeg_destroy_compress(&Info); }
};

TJpegRowEncoder::TJpegRowEncoder(std::uint32_t width, std::uint32_t height, int quality,
                                 std::vector<std::uint8_t> room)
    : F(std::make_unique<TState>())
{
    if (width == 0 || height == 0) throw std::runtime_error("JPEG encoding failed: the image is empty");
    F->Out = std::move(room);
    jpeg_compress_struct& info = F->Info;
    info.dest = &F->Destination.Manager;
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (quality >= 90) {
        // Fine detail in colour is kept when much detail is asked for.
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
}

TJpegRowEncoder::~TJpegRowEncoder() = default;

void TJpegRowEncoder::AddRows(const std::uint8_t* const* rows, std::uint32_t count)
{
    jpeg_compress_struct& info = F->Info;
    if (count > info.image_height - info.next_scanline)
        throw std::runtime_error("JPEG encoding failed: more rows than the image has");
    const JDIMENSION end = info.next_scanline + count;
    while (info.next_scanline < end) {
        const JDIMENSION done = end - info.next_scanline;
        jpeg_write_scanlines(&info, const_cast<JSAMPARRAY>(rows + (count - done)), done);
    }
}

std::vector<std::uint8_t> TJpegRowEncoder::Finish()
{
    jpeg_finish_compress(&F->Info);
    return std::move(F->Out);
}

void EncodeJpeg(const std::uint8_t* const* rows, std::uint32_t width, std::uint32_t height, int quality,
                std::vector<std::uint8_t>& out)
{
    TJpegRowEncoder encoder(width, height, quality, std::move(out));
    encoder.AddRows(rows, height);
    out = encoder.Finish();
}
