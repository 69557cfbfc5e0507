/*
 * Writes an image to disk as a TIFF, strip by strip. The constructor creates the file, Begin opens
 * libtiff on its descriptor and sets the tags, Write feeds FStrips, which calls WriteStrip with
 * blocks of rows, and Commit flushes those blocks, writes the TIFF directory and closes the file.
 * libtiff reaches the file through the callbacks here, which leave their errors in the object for
 * Throw to turn into one message. Until Commit has closed the descriptor, a failure or the
 * destructor deletes the file.
 */
#include "tiff/tiff_image_output.hpp"

#include "core/file_io.hpp"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <utility>

namespace {

// Strips of about this size: few calls, and little memory per strip.
constexpr std::size_t StripBytes = 1024 * 1024;

// Begin passes `this` as libtiff's client handle, so the cast must name exactly that type.
TTiffImageOutput& OutputOf(thandle_t handle)
{
    return *static_cast<TTiffImageOutput*>(handle);
}

// ---- libtiff's file calls, on our descriptor, keeping the system's reason.

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    const ssize_t got = ::read(OutputOf(handle).Descriptor(), data, std::size_t(size));
    if (got < 0) OutputOf(handle).NoteSystemError(errno);
    return got;
}

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    tmsize_t done = 0;
    // write may take only part of the data: of 1000 bytes with 600 taken, the next call gets the
    // 400 from offset 600. libtiff is told either the full size or -1.
    while (done < size) {
        const ssize_t put = ::write(OutputOf(handle).Descriptor(), bytes + done, std::size_t(size - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A return of 0 does not set errno, so it is recorded as a full disk instead of
            // whatever stale error errno holds.
            OutputOf(handle).NoteSystemError(put < 0 ? errno : ENOSPC);
            return -1;
        }
        done += put;
    }
    return done;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    const off_t position = ::lseek(OutputOf(handle).Descriptor(), off_t(offset), whence);
    if (position < 0) OutputOf(handle).NoteSystemError(errno);
    return toff_t(position);
}

// The descriptor is closed by the output itself.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle)
{
    struct stat info {};
    if (::fstat(OutputOf(handle).Descriptor(), &info) != 0) return 0;
    return toff_t(info.st_size);
}

// Returning 0 says that the file cannot be mapped, so libtiff keeps to the calls above and
// UnmapProc has nothing to release.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    // vsnprintf cuts the text at 511 characters. The return of 1 tells libtiff that the message is
    // handled, which keeps its global handler from running too.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<TTiffImageOutput*>(user)->NoteLibraryError(module ? std::string(module) + ": " + text : text);
    return 1;
}

// Warnings concern readers of odd files, not a file written here.
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The RAW layout's 16-bit samples are little-endian; libtiff wants them in
// the machine's order.
void ToMachineOrder(std::uint8_t* data, std::size_t size, std::uint32_t bits)
{
    if constexpr (std::endian::native == std::endian::big) {
        if (bits == 16)
            for (std::size_t i = 0; i + 1 < size; i += 2) std::swap(data[i], data[i + 1]);
    } else {
        (void)data, (void)size, (void)bits;
    }
}

} // namespace

bool NeedsBigTiff(const TImageShape& shape, TTiffCompression compression)
{
    // LZW may grow noise by half; deflate stays far below that. The rest is
    // room for the header, the tags and the strip tables.
    std::uint64_t bound = shape.Bytes();
    // Example: 3600000000 bytes of pixels in 40000 rows give a bound of 3600705536 unpacked, which
    // fits a classic TIFF, but 5400705536 packed, which asks for a BigTIFF.
    if (compression != TTiffCompression::None) bound += bound / 2;
    // A strip holds at least one row, so the height is the most strips there can be.
    const std::uint64_t strips = shape.Height;
    return bound + strips * 16 + 65536 > 0xFFFFFFFFull;
}

TTiffImageOutput::TTiffImageOutput(const std::string& path, TTiffCompression compression)
    : TImageOutput(path), FCompression(compression)
{
    // Opened for reading too, because ReadProc works on the same descriptor. An existing file at
    // the path is emptied at once.
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FFd < 0) throw TFileError(FileErrorText("Unable to create file", path, errno));
}

TTiffImageOutput::~TTiffImageOutput()
{
    Remove();
}

void TTiffImageOutput::Remove() noexcept
{
    // Cleaned up without the directory being written: the file goes anyway.
    if (FTiff) TIFFCleanup(std::exchange(FTiff, nullptr));
    // FFd doubles as the mark of ownership: -1 means already removed or committed, so a second
    // call does nothing and a finished file survives the destructor.
    if (FFd < 0) return;
    ::close(std::exchange(FFd, -1));
    ::unlink(Path().c_str());
}

void TTiffImageOutput::NoteLibraryError(const std::string& text)
{
    // The first message is kept, as later ones tend to be consequences of it.
    if (FLibraryError.empty()) FLibraryError = text;
}

void TTiffImageOutput::Throw(const std::string& what)
{
    // A recorded errno wins over libtiff's text, since it names the cause where libtiff knows only
    // that a call failed.
    std::string reason = FSystemError != 0 ? FileErrorText(what, Path(), FSystemError)
                                           : what + " \"" + Path() + "\": " +
                                                 (FLibraryError.empty() ? "libtiff failed" : FLibraryError);
    Remove();
    throw TFileError(reason);
}

void TTiffImageOutput::Begin(const TImageShape& shape)
{
    // TIFF stores width and height in 32 bits. The file exists since the constructor, so a refusal
    // has to remove it.
    if (shape.Width == 0 || shape.Height == 0 || shape.Width > UINT32_MAX || shape.Height > UINT32_MAX) {
        Remove();
        throw TFileError("Unable to write file \"" + Path() + "\": a TIFF image is 1 to 4294967295 pixels each way, not " +
                         std::to_string(shape.Width) + " x " + std::to_string(shape.Height));
    }
    FBits = shape.Bits;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Handlers set through the options belong to this one TIFF, so messages reach this object and
    // not the process-wide handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, this);
    FTiff = TIFFClientOpenExt(Path().c_str(), NeedsBigTiff(shape, FCompression) ? "w8" : "w", this, ReadProc,
                              WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!FTiff) Throw("Unable to create file");

    const std::size_t rowBytes = shape.RowBytes();
    const std::uint32_t height = std::uint32_t(shape.Height);
    const std::uint32_t rowsPerStrip = RowsPerBlock(rowBytes, StripBytes, height);
    const std::uint16_t compression = FCompression == TTiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE
                                      : FCompression == TTiffCompression::Lzw   ? COMPRESSION_LZW
                                                                                : COMPRESSION_NONE;
    // The predictor tag belongs to the Deflate and LZW codecs: it can be set only after the
    // compression tag, and is skipped for unpacked strips, where libtiff would refuse it.
    const bool ok = TIFFSetField(FTiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(shape.Width)) &&
                    TIFFSetField(FTiff, TIFFTAG_IMAGELENGTH, height) &&
                    TIFFSetField(FTiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(shape.Bits)) &&
                    TIFFSetField(FTiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3)) &&
                    TIFFSetField(FTiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
                    TIFFSetField(FTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                    TIFFSetField(FTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                    TIFFSetField(FTiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                    TIFFSetField(FTiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
                    TIFFSetField(FTiff, TIFFTAG_COMPRESSION, compression) &&
                    (compression == COMPRESSION_NONE ||
                     TIFFSetField(FTiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL));
    if (!ok) Throw("Unable to write file");
    // Made last, so that FStrips being set means libtiff is ready for strips. The callback holds
    // `this`, which stays valid because the class cannot be copied.
    FStrips.emplace(rowBytes, rowsPerStrip, height,
                    [this](std::uint8_t* data, std::uint32_t rows) { WriteStrip(data, rows); });
}

void TTiffImageOutput::WriteStrip(std::uint8_t* data, std::uint32_t rows)
{
    // `rows` may be smaller for the last strip: with 15000 bytes a row, 31 rows make 465000 bytes.
    const std::size_t bytes = std::size_t(TIFFScanlineSize64(FTiff)) * rows;
    ToMachineOrder(data, bytes, FBits);
    const tmsize_t written = FCompression == TTiffCompression::None
                                 ? TIFFWriteRawStrip(FTiff, FNextStrip, data, tmsize_t(bytes))
                                 : TIFFWriteEncodedStrip(FTiff, FNextStrip, data, tmsize_t(bytes));
    if (written < 0) Throw("Unable to write to file");
    ++FNextStrip;
}

void TTiffImageOutput::Write(const iovec* pieces, std::size_t count)
{
    // Begin must have succeeded before this, as FStrips is empty until then.
    FStrips->Add(pieces, count, Path());
}

std::uint64_t TTiffImageOutput::BytesWanted() const
{
    return FStrips ? FStrips->BytesWanted() : 0;
}

void TTiffImageOutput::Commit()
{
    // Checked before anything is flushed, so an image short of pixels never becomes a
    // complete-looking TIFF. Without a Begin the message reports 0 bytes missing.
    if (!FStrips || FStrips->BytesWanted() != 0) {
        const std::uint64_t missing = FStrips ? FStrips->BytesWanted() : 0;
        Remove();
        throw TFileError("Unable to finish file \"" + Path() + "\": " + std::to_string(missing) +
                         " bytes of pixels missing");
    }
    // The order matters: remaining rows must reach libtiff before TIFFFlush writes the directory
    // that lists the strips, and TIFFCleanup frees libtiff's state without writing anything.
    FStrips->Flush();
    if (!TIFFFlush(FTiff)) Throw("Unable to write to file");
    TIFFCleanup(std::exchange(FTiff, nullptr));
    // close can report a write that failed late, so its result counts. FFd is cleared first, which
    // leaves the deletion to this branch.
    if (::close(std::exchange(FFd, -1)) != 0) {
        // Saved before unlink, which may change errno.
        const int error = errno;
        ::unlink(Path().c_str());
        throw TFileError(FileErrorText("Unable to close file", Path(), error));
    }
}

bool TTiffImageOutput::KeepAsIs()
{
    // Before Commit the file has no directory and no reader could open it, so it is deleted.
    Remove();
    return false;
}
