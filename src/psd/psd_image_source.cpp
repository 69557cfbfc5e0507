#include "psd/psd_image_source.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// A band of rows of the three channels at a time: about this much of the
// picture in memory, at least one row.
constexpr std::size_t BandBytes = 4 * 1024 * 1024;

} // namespace

TPsdImageSource::TPsdImageSource(const std::string& path, bool keepAlpha)
    : FPath(path), FKeepAlpha(keepAlpha),
      FReader(std::make_unique<TPsdReader>(path, TPsdReader::DefaultComposeBudget, std::function<void()>{}, keepAlpha))
{
    FShape = {FReader->Width(), FReader->Height(), FReader->Bits(), keepAlpha ? RawChannels + 1 : RawChannels};
    FLargeDocument = FReader->LargeDocument();
    FBandRows = std::uint32_t(std::clamp<std::uint64_t>(BandBytes / FShape.RowBytes(), 1, FShape.Height));
}

void TPsdImageSource::Restart()
{
    FReader = std::make_unique<TPsdReader>(FPath, TPsdReader::DefaultComposeBudget, std::function<void()>{}, FKeepAlpha);
    // The file may have been replaced: a picture of another shape is not
    // the one being read.
    if (FReader->Width() != FShape.Width || FReader->Height() != FShape.Height || FReader->Bits() != FShape.Bits)
        throw TFileError("Unable to read file \"" + FPath + "\" again: another picture has taken its name");
    FBandTop = 0;
    FBandFill = 0;
}

void TPsdImageSource::ReadBand()
{
    if (!FReader) throw TFileError("Unable to read file \"" + FPath + "\": it was closed");
    const std::uint64_t top = FBandTop + FBandFill;
    const auto rows = std::uint32_t(std::min<std::uint64_t>(FBandRows, FShape.Height - top));
    FBand.resize(std::size_t(FBandRows * FShape.RowBytes()));
    FReader->ReadRows(FBand.data(), rows);
    FBandTop = top;
    FBandFill = rows;
}

const std::uint8_t* TPsdImageSource::Row(std::uint64_t row)
{
    if (row < FBandTop) Restart();
    while (row >= FBandTop + FBandFill) ReadBand();
    return FBand.data() + (row - FBandTop) * FShape.RowBytes();
}

std::size_t TPsdImageSource::ReadNext(std::uint8_t* block, std::size_t size)
{
    const std::uint64_t rowBytes = FShape.RowBytes();
    const std::uint64_t total = FShape.Bytes();
    const std::size_t pixelBytes = FShape.PixelBytes();
    std::size_t done = 0;
    // Whole pixels, as the file holds nothing but whole pixels.
    const std::size_t wanted = size / pixelBytes * pixelBytes;
    while (done < wanted && FNextByte < total) {
        const std::uint64_t row = FNextByte / rowBytes;
        const std::uint64_t at = FNextByte % rowBytes;
        const std::uint8_t* bytes = Row(row);
        // What is left of this band from here on.
        const std::uint64_t bandLeft = (FBandTop + FBandFill - row) * rowBytes - at;
        const auto count = std::size_t(std::min<std::uint64_t>(bandLeft, wanted - done));
        std::memcpy(block + done, bytes + at, count);
        done += count;
        FNextByte += count;
    }
    return done;
}

std::size_t TPsdImageSource::ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const
{
    const std::size_t bytes = pixels * FShape.PixelBytes();
    std::memmove(raw, stored, bytes);
    return bytes;
}

void TPsdImageSource::ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                               std::uint32_t step, std::uint8_t* raw)
{
    CheckRectInside(FShape, left, top, pixels, rows, step);
    if (pixels == 0) return;
    const std::size_t pixelBytes = FShape.PixelBytes();
    for (std::uint64_t n = 0; n < rows; ++n) {
        const std::uint8_t* row = Row(top + n * step) + left * pixelBytes;
        std::uint8_t* out = raw + n * pixels * pixelBytes;
        if (step == 1) {
            std::memcpy(out, row, std::size_t(pixels * pixelBytes));
            continue;
        }
        for (std::uint64_t x = 0; x < pixels; ++x) std::memcpy(out + x * pixelBytes, row + x * step * pixelBytes, pixelBytes);
    }
}

std::unique_ptr<TImageSource> TPsdImageSource::OpenAnother() const
{
    auto again = std::make_unique<TPsdImageSource>(FPath, FKeepAlpha);
    if (again->FShape.Width != FShape.Width || again->FShape.Height != FShape.Height || again->FShape.Bits != FShape.Bits)
        throw TFileError("Unable to open file \"" + FPath + "\" again: another picture has taken its name");
    return again;
}

void TPsdImageSource::Close()
{
    FReader.reset();
    FBand = {};
}
