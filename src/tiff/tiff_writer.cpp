/*
 * Writes one image through libtiff, strip by strip, to an output file that the caller owns. The
 * constructor chooses the strip height, opens the handle and sets the tags; WriteStrip then takes
 * the strips from top to bottom, and Finish writes the directory and frees the handle. libtiff
 * reaches the descriptor through the callbacks here, which get the writer itself as their handle
 * and leave failure reasons in it. Throw turns those reasons into a TFileError and frees the
 * handle, so the writer can't be used after a failure.
 */
#include "tiff/tiff_writer.hpp"

#include "core/memory_budget.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <utility>

namespace {

// Strips of about this size: few calls, and little memory per strip.
constexpr std::size_t StripBytes = 1024 * 1024;

TTiffWriter& WriterOf(thandle_t handle)
{
    return *static_cast<TTiffWriter*>(handle);
}

// ---- libtiff's file calls, on our descriptor, keeping the system's reason.

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    const ssize_t got = ::read(WriterOf(handle).Descriptor(), data, std::size_t(size));
    if (got < 0) WriterOf(handle).NoteSystemError(errno);
    return got;
}

// Loops because write may take only part of the data; an interrupted call is repeated. A result of
// 0 sets no errno, so it is reported as a full disk instead of looping forever.
tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(WriterOf(handle).Descriptor(), bytes + done, std::size_t(size - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            WriterOf(handle).NoteSystemError(put < 0 ? errno : ENOSPC);
            return -1;
        }
        done += put;
    }
    return done;
}

// A failed seek returns -1, which the cast turns into the largest toff_t value.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    const off_t position = ::lseek(WriterOf(handle).Descriptor(), off_t(offset), whence);
    if (position < 0) WriterOf(handle).NoteSystemError(errno);
    return toff_t(position);
}

// The descriptor is closed by the output file itself.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle)
{
    struct stat info {};
    if (::fstat(WriterOf(handle).Descriptor(), &info) != 0) return 0;
    return toff_t(info.st_size);
}

// Returning 0 tells libtiff that the file can't be mapped, so it uses the read and seek calls, and
// UnmapProc has nothing to undo.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// `user` is the writer passed with the open options. Text beyond 511 characters is cut off.
// Returning 1 marks the message as handled, which keeps libtiff from also calling its global
// handler.
int ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<TTiffWriter*>(user)->NoteLibraryError(module ? std::string(module) + ": " + text : text);
    return 1;
}

// Warnings concern readers of odd files, not a file written here.
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The RAW layout's 16-bit samples are little-endian; libtiff wants them in
// the machine's order.
void ToMachineOrder(std::uint8_t* data, std::size_t size, std::uint32_t bits)
{
    if constexpr (std::endian::native == std::endian::big) {
        // The bound i + 1 < size keeps a lone last byte from being swapped with one outside the
        // buffer.
        if (bits == 16)
            for (std::size_t i = 0; i + 1 < size; i += 2) std::swap(data[i], data[i + 1]);
    } else {
        (void)data, (void)size, (void)bits;
    }
}

} // namespace

// Counts 16 bytes of strip table for each row, as if every strip held one row, so the strip height
// need not be known yet. For example, 3,600,000,000 bytes in 30000 rows come to 3,600,545,536
// uncompressed and fit a classic TIFF; with either compression the pixels alone count as
// 5,400,000,000, which needs BigTIFF.
bool NeedsBigTiff(const TImageShape& shape, TTiffCompression compression)
{
    // LZW may grow noise by half; deflate stays far below that. The rest is
    // room for the header, the tags and the strip tables.
    std::uint64_t bound = shape.Bytes();
    if (compression != TTiffCompression::None) bound += bound / 2;
    const std::uint64_t strips = shape.Height;
    return bound + strips * 16 + 65536 > 0xFFFFFFFFull;
}

// The fourth sample, when there is one: opacity that the colour samples
// are not multiplied by.
const std::uint16_t UnassociatedAlpha = EXTRASAMPLE_UNASSALPHA;

TTiffWriter::TTiffWriter(TOutputFile& file, const TImageShape& shape, TTiffCompression compression,
                         const TIccProfile* profile)
    : FFile(file), FCompression(compression), FBits(shape.Bits)
{
    if (shape.Channels != 3 && shape.Channels != 4)
        throw std::invalid_argument("TTiffWriter: RGB or RGBA only");
    // Refusing a zero width here also protects the division by rowBytes below.
    if (shape.Width == 0 || shape.Height == 0 || shape.Width > UINT32_MAX || shape.Height > UINT32_MAX)
        throw TFileError("Unable to write file \"" + FFile.Path() +
                         "\": a TIFF image is 1 to 4294967295 pixels each way, not " + std::to_string(shape.Width) +
                         " x " + std::to_string(shape.Height));
    // At 12000 bytes a row, 1048576 / 12000 gives strips of 87 rows. A row longer than StripBytes
    // would give 0, which the clamp raises to 1, and an image of 50 rows becomes a single strip.
    const std::size_t rowBytes = shape.RowBytes();
    const auto height = std::uint32_t(shape.Height);
    // libtiff counts strips as (height + rows per strip - 1) / rows per
    // strip in 32 bits: the sum must not pass 4294967295.
    FRowsPerStrip = std::uint32_t(std::clamp<std::size_t>(StripBytes / rowBytes, 1, height));
    // For a height of 4294967290 this allows at most 5 rows per strip. A height of 4294967295
    // leaves 0, which is refused next.
    FRowsPerStrip = std::min(FRowsPerStrip, UINT32_MAX - height);
    if (FRowsPerStrip == 0)
        throw TFileError("Unable to write file \"" + FFile.Path() + "\": a TIFF image is at most " +
                         std::to_string(UINT32_MAX - 1) + " pixels high, not " + std::to_string(height));
    // A strip is held whole until it is written, and libtiff keeps two
    // 8-byte entries a strip in its tables.
    const std::uint64_t strips = (std::uint64_t(height) + FRowsPerStrip - 1) / FRowsPerStrip;
    // Checked before the handle is opened, so this throw has nothing to free.
    if (const std::string fault = OutputMemoryFault(std::uint64_t(FRowsPerStrip) * rowBytes + strips * 16);
        !fault.empty())
        throw TFileError("Unable to write file \"" + FFile.Path() + "\": a TIFF image of " +
                         std::to_string(shape.Width) + " x " + std::to_string(shape.Height) + " pixels " + fault);

    // The handlers are set before opening so that a failure to open has its reason recorded too.
    // The options are needed only during the open call and can be freed right after it.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, this);
    FTiff = TIFFClientOpenExt(FFile.Path().c_str(), NeedsBigTiff(shape, FCompression) ? "w8" : "w", this, ReadProc,
                              WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!FTiff) Throw("Unable to create file");

    const std::uint16_t packing = FCompression == TTiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE
                                  : FCompression == TTiffCompression::Lzw   ? COMPRESSION_LZW
                                                                            : COMPRESSION_NONE;
    // The order matters: libtiff checks the number of extra samples against SAMPLESPERPIXEL, and
    // it knows PREDICTOR only once COMPRESSION has selected a codec that has one. The chain stops
    // at the first field refused.
    const bool ok = TIFFSetField(FTiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(shape.Width)) &&
                    TIFFSetField(FTiff, TIFFTAG_IMAGELENGTH, height) &&
                    TIFFSetField(FTiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(shape.Bits)) &&
                    TIFFSetField(FTiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(shape.Channels)) &&
                    (shape.Channels == 3 || TIFFSetField(FTiff, TIFFTAG_EXTRASAMPLES, 1, &UnassociatedAlpha)) &&
                    TIFFSetField(FTiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
                    TIFFSetField(FTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                    TIFFSetField(FTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                    TIFFSetField(FTiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                    TIFFSetField(FTiff, TIFFTAG_ROWSPERSTRIP, FRowsPerStrip) &&
                    TIFFSetField(FTiff, TIFFTAG_COMPRESSION, packing) &&
                    (packing == COMPRESSION_NONE || TIFFSetField(FTiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)) &&
                    (profile == nullptr || TIFFSetField(FTiff, TIFFTAG_ICCPROFILE, std::uint32_t(profile->Bytes.size()),
                                                        profile->Bytes.data()));
    if (!ok) Throw("Unable to write file");
}

TTiffWriter::~TTiffWriter()
{
    // Without the directory written: the caller discards the file.
    if (FTiff) TIFFCleanup(FTiff);
}

// Keeps the first message, since later ones tend to be consequences of it.
void TTiffWriter::NoteLibraryError(const std::string& text)
{
    if (FLibraryError.empty()) FLibraryError = text;
}

// A system error takes precedence over libtiff's message, as it names the cause beneath it.
void TTiffWriter::Throw(const std::string& what)
{
    const std::string& path = FFile.Path();
    std::string reason = FSystemError != 0 ? FileErrorText(what, path, FSystemError)
                                           : what + " \"" + path + "\": " +
                                                 (FLibraryError.empty() ? "libtiff failed" : FLibraryError);
    // Freed here because a constructor that throws doesn't run the destructor. Setting FTiff to
    // null keeps the destructor from freeing it again when the throw comes from a later call.
    if (FTiff) TIFFCleanup(std::exchange(FTiff, nullptr));
    throw TFileError(reason);
}

// The byte count follows from `rows`, so a shorter last strip needs no padding. Uncompressed data
// goes out raw, without passing through an encoder, and so must already be in the order the file
// declares; hence the swap comes first. The strip number advances only after a successful write.
void TTiffWriter::WriteStrip(std::uint8_t* data, std::uint32_t rows)
{
    const std::size_t bytes = std::size_t(TIFFScanlineSize64(FTiff)) * rows;
    ToMachineOrder(data, bytes, FBits);
    const tmsize_t written = FCompression == TTiffCompression::None
                                 ? TIFFWriteRawStrip(FTiff, FNextStrip, data, tmsize_t(bytes))
                                 : TIFFWriteEncodedStrip(FTiff, FNextStrip, data, tmsize_t(bytes));
    if (written < 0) Throw("Unable to write to file");
    ++FNextStrip;
}

// Call once, after the last strip: the handle is gone afterwards. TIFFCleanup frees it without
// writing anything more, since the flush has already done so and could report its failure.
void TTiffWriter::Finish()
{
    if (!TIFFFlush(FTiff)) Throw("Unable to write to file");
    TIFFCleanup(std::exchange(FTiff, nullptr));
}
