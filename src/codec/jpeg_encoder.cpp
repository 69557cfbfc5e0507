#include "codec/jpeg_encoder.hpp"

#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Where the compressed bytes go: a small buffer of the encoder's own,
// emptied into the file's bytes whenever libjpeg fills it. A failure there
// (a full spill disk, no memory) is kept to be thrown once libjpeg is left.
constexpr std::size_t DestinationBytes = 512;

struct TSpillDestination {
    jpeg_destination_mgr Manager;
    TSpillBytes* Out;
    std::exception_ptr Failure;
    std::uint8_t Buffer[DestinationBytes];
};

// libjpeg is C: nothing may be thrown through it. Its errors jump back to
// the call that began them (Guarded below), which throws from there.
struct TJpegErrors {
    jpeg_error_mgr Manager;
    std::jmp_buf Back;
    char Text[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpBack(j_common_ptr info)
{
    auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->Text);
    std::longjmp(errors->Back, 1);
}

void StartDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<TSpillDestination*>(info->dest);
    destination->Manager.next_output_byte = destination->Buffer;
    destination->Manager.free_in_buffer = DestinationBytes;
}

// Hands the buffer's first `used` bytes on; false when that failed.
bool EmptyDestination(TSpillDestination& destination, std::size_t used)
{
    try {
        destination.Out->Append(destination.Buffer, used);
    } catch (...) {
        destination.Failure = std::current_exception();
        return false;
    }
    destination.Manager.next_output_byte = destination.Buffer;
    destination.Manager.free_in_buffer = DestinationBytes;
    return true;
}

boolean GrowDestination(j_compress_ptr info)
{
    // Called only when the buffer is full. Outside the handler: libjpeg's
    // error exit jumps away.
    if (!EmptyDestination(*reinterpret_cast<TSpillDestination*>(info->dest), DestinationBytes))
        ERREXIT1(info, JERR_FILE_WRITE, 0);
    return TRUE;
}

void EndDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<TSpillDestination*>(info->dest);
    if (!EmptyDestination(*destination, DestinationBytes - destination->Manager.free_in_buffer))
        ERREXIT1(info, JERR_FILE_WRITE, 0);
}

void IgnoreMessage(j_common_ptr, int) {}

} // namespace

// Frees libjpeg's state however the encoding ends. Kept in one place on the
// heap: libjpeg holds pointers to the destination and the error handler.
struct TJpegRowEncoder::TState {
    jpeg_compress_struct Info{};
    TJpegErrors Errors{};
    bool Created = false;
    TSpillBytes Out;
    TSpillDestination Destination{{nullptr, 0, StartDestination, GrowDestination, EndDestination}, &Out, {}, {}};
    TState()
    {
        Info.err = jpeg_std_error(&Errors.Manager);
        Errors.Manager.error_exit = JumpBack;
        Errors.Manager.emit_message = IgnoreMessage;
        Guarded([this] { jpeg_create_compress(&Info); });
        Created = true;
    }
    ~TState()
    {
        if (Created) jpeg_destroy_compress(&Info);
    }

    // Runs libjpeg calls; `call` holds nothing that needs destroying, as
    // an error jumps over it. Out of memory comes back as std::bad_alloc.
    template <class TCall>
    void Guarded(const TCall& call)
    {
        if (setjmp(Errors.Back) != 0) {
            if (Destination.Failure) std::rethrow_exception(Destination.Failure);
            if (Errors.Manager.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
            throw std::runtime_error(std::string("JPEG encoding failed: ") + Errors.Text);
        }
        call();
    }
};

TJpegRowEncoder::TJpegRowEncoder(std::uint32_t width, std::uint32_t height, int quality,
                                 TSpillBytes out, const TIccProfile* profile)
    : F(std::make_unique<TState>())
{
    if (width == 0 || height == 0) throw std::runtime_error("JPEG encoding failed: the image is empty");
    F->Out = std::move(out);
    jpeg_compress_struct& info = F->Info;
    info.dest = &F->Destination.Manager;
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    F->Guarded([&info, quality] {
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        if (quality >= 90) {
            // Fine detail in colour is kept when much detail is asked for.
            info.comp_info[0].h_samp_factor = 1;
            info.comp_info[0].v_samp_factor = 1;
        }
    });
    info.dct_method = JDCT_ISLOW;
    F->Guarded([&info] { jpeg_start_compress(&info, TRUE); });
    // libjpeg cuts the profile into the markers' chunks itself.
    if (profile != nullptr)
        F->Guarded([&info, profile] {
            jpeg_write_icc_profile(&info, profile->Bytes.data(), unsigned(profile->Bytes.size()));
        });
}

TJpegRowEncoder::~TJpegRowEncoder() = default;

void TJpegRowEncoder::AddRows(const std::uint8_t* const* rows, std::uint32_t count)
{
    jpeg_compress_struct& info = F->Info;
    if (count > info.image_height - info.next_scanline)
        throw std::runtime_error("JPEG encoding failed: more rows than the image has");
    const JDIMENSION end = info.next_scanline + count;
    F->Guarded([&info, rows, count, end] {
        while (info.next_scanline < end) {
            const JDIMENSION done = end - info.next_scanline;
            jpeg_write_scanlines(&info, const_cast<JSAMPARRAY>(rows + (count - done)), done);
        }
    });
}

TSpillBytes TJpegRowEncoder::Finish()
{
    F->Guarded([this] { jpeg_finish_compress(&F->Info); });
    // Many small files may be held before they are written: each keeps
    // only its bytes.
    F->Out.Seal();
    return std::move(F->Out);
}

TSpillBytes EncodeJpeg(const std::uint8_t* const* rows, std::uint32_t width, std::uint32_t height, int quality,
                       TSpillBytes out, const TIccProfile* profile)
{
    TJpegRowEncoder encoder(width, height, quality, std::move(out), profile);
    encoder.AddRows(rows, height);
    return encoder.Finish();
}
