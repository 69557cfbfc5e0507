/*
 * Reads KRO pixels either in order or by rectangle and converts them to the RAW layout. The
 * constructor counts the whole pixels present and seeks past the header, so that ReadNext starts
 * at the first pixel. ReadRect works out its own file offsets and checks each row against that
 * count. Its row buffer belongs to the object, so a second thread needs a source from OpenAgain or
 * OpenAnother.
 */
#include "kro/kro_image_source.hpp"

#include "kro/raw_layout.hpp"

#include <algorithm>
#include <stdexcept>

TKroImageSource::TKroImageSource(const std::string& path, const TKroHeader& header, bool keepAlpha)
    : FFile(path),
      FHeader(header),
      FShape{header.Width, header.Height, header.Bits, keepAlpha ? RawChannels + 1 : RawChannels},
      FKroPixelBytes(::KroPixelBytes(header.Bits))
{
    const std::int64_t size = FFile.Size();
    // Shorter than its header: not the file that was accepted any more.
    if (size < KroHeaderSize)
        throw TFileError("Unable to read file \"" + path + "\": it is shorter than a KRO header");
    // The division drops a pixel cut at the end: a 1,030-byte file at 8 bits has 1,010 bytes of
    // pixels, which make 252 whole ones with 2 bytes left over.
    FPixelsInFile = std::uint64_t(size - KroHeaderSize) / FKroPixelBytes;
    FFile.Seek(KroHeaderSize);
}

TKroImageSource TKroImageSource::OpenAgain() const
{
    TKroImageSource again(Path(), FHeader, FShape.Channels > RawChannels);
    // The path is opened anew and may name a replaced file by now, whose pixels would not belong
    // with this header.
    if (!again.FFile.SameFileAs(FFile))
        throw TFileError("Unable to open file \"" + Path() + "\" again: another file has taken its name");
    return again;
}

std::unique_ptr<TImageSource> TKroImageSource::OpenAnother() const
{
    return std::make_unique<TKroImageSource>(OpenAgain());
}

std::uint64_t TKroImageSource::RowsInFile() const
{
    return KroRowsInFile(FHeader, FFile.Size());
}

std::string TKroImageSource::ShortFileText() const
{
    return KroShortFileText(Path(), FHeader, FFile.Size());
}

std::size_t TKroImageSource::ReadNext(std::uint8_t* block, std::size_t size)
{
    return FFile.Read(block, size);
}

std::size_t TKroImageSource::ToRaw(const std::uint8_t* kro, std::size_t pixels, std::uint8_t* raw) const
{
    if (FShape.Channels > RawChannels) return KroToRgbaPixels(kro, pixels, FShape.Bits, raw);
    return KroToRawPixels(kro, pixels, FShape.Bits, raw);
}

void TKroImageSource::WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept
{
    // Without this return, Height - top below would wrap round to a huge unsigned number.
    if (top >= FShape.Height) return;
    rows = std::min(rows, FShape.Height - top);
    const std::uint64_t rowBytes = FShape.Width * FKroPixelBytes;
    FFile.WillNeed(KroHeaderSize + std::int64_t(top * rowBytes), rows * rowBytes);
}

void TKroImageSource::ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                               std::uint32_t step, std::uint8_t* raw)
{
    CheckRectInside(FShape, left, top, pixels, rows, step);
    // With no pixels, the `pixels - 1` below would wrap round.
    if (pixels == 0) return;
    // The KRO bytes from the first to the last pixel taken, then every
    // step-th pixel of them converted.
    const std::uint64_t span = (pixels - 1) * step + 1;
    // Sized for the skipped pixels too: 4 pixels at step 3 span (4 - 1) x 3 + 1 = 10, of which 0,
    // 3, 6 and 9 are converted.
    FRowBuffer.resize(std::size_t(span * FKroPixelBytes));
    const std::size_t rawPixel = FShape.PixelBytes();
    for (std::uint64_t n = 0; n < rows; ++n) {
        const std::uint64_t row = top + n * step;
        const std::uint64_t first = row * FShape.Width + left;
        // The test is made row by row, so rows before the cut are already in `raw` when this
        // throws.
        if (first + span > FPixelsInFile) throw TFileError(ShortFileText());
        const std::int64_t at = KroHeaderSize + std::int64_t(first * FKroPixelBytes);
        // The pixel count dates from the opening, so a file shortened since then shows up only as
        // a short read.
        if (FFile.ReadAt(at, FRowBuffer.data(), FRowBuffer.size()) != FRowBuffer.size())
            throw TFileError(ShortFileText());
        std::uint8_t* out = raw + n * pixels * rawPixel;
        // Neighbouring pixels convert in one call, which lets ToRaw take many at a time; a larger
        // step needs a call for each pixel.
        if (step == 1) {
            ToRaw(FRowBuffer.data(), std::size_t(pixels), out);
            continue;
        }
        for (std::uint64_t x = 0; x < pixels; ++x)
            ToRaw(FRowBuffer.data() + x * step * FKroPixelBytes, 1, out + x * rawPixel);
    }
}
