/*
 * Reads RAW pictures whose size stands only in the file's name and whose depth follows from the
 * file's length. RawSizeFromName takes the size from the name, and CheckRawDepth compares it with
 * the length to settle on 8 or 16 bits. The source object then turns pixel coordinates into byte
 * offsets, rows lying one after another from offset 0. ReadNext and ToRaw pass stored bytes on
 * unchanged, while ReadRect fetches rows by position.
 */
#include "raw/raw_image_source.hpp"

#include "core/size_in_name.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

std::optional<TRawNamedSize> RawSizeFromName(const std::string& path)
{
    const std::string name = path.substr(FolderOf(path).size());
    // A name of just ".raw" has no stem to hold a size; this also keeps size() - 4 from wrapping.
    if (name.size() <= 4) return std::nullopt;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".raw") return std::nullopt;
    const auto size = SizeOfImageOrTileStem(name.substr(0, name.size() - 4));
    // Zero sides stop here because CheckRawDepth divides by the height.
    if (!size || size->Width == 0 || size->Height == 0) return std::nullopt;
    return TRawNamedSize{size->Width, size->Height};
}

TRawDepthCheck CheckRawDepth(const std::string& path, const TRawNamedSize& size, std::int64_t fileSize)
{
    // Sizes a file could never hold are refused by the same text.
    const bool fits = size.Width <= UINT64_MAX / 6 / size.Height;
    const std::uint64_t pixels = fits ? size.Width * size.Height : 0;
    // The match is exact: one byte too many or too few gives depth 0 and the message. A negative
    // length must be ruled out before the cast, which would make it huge.
    if (fits && fileSize >= 0 && std::uint64_t(fileSize) == pixels * RawPixelBytes(8)) return {8, ""};
    if (fits && fileSize >= 0 && std::uint64_t(fileSize) == pixels * RawPixelBytes(16)) return {16, ""};
    const std::string sizes = std::to_string(size.Width) + " x " + std::to_string(size.Height) + " pixels";
    return {0, "The RAW file \"" + path + "\" is " + std::to_string(fileSize) + " bytes long, but its name's " +
                   sizes + " take " + (fits ? std::to_string(pixels * RawPixelBytes(8)) : "more") +
                   " bytes at 8 bits or " + (fits ? std::to_string(pixels * RawPixelBytes(16)) : "more") +
                   " at 16"};
}

TRawImageSource::TRawImageSource(const std::string& path, const TImageShape& shape) : FFile(path), FShape(shape)
{
    // Replaces whatever channel count the caller's shape carries.
    FShape.Channels = RawChannels;
    FPixelsInFile = std::uint64_t(std::max<std::int64_t>(0, FFile.Size())) / FShape.PixelBytes();
}

std::uint64_t TRawImageSource::RowsInFile() const
{
    const std::uint64_t pixels = std::uint64_t(std::max<std::int64_t>(0, FFile.Size())) / FShape.PixelBytes();
    // An incomplete last row doesn't count, and surplus bytes add no rows: at width 100, 4,950
    // pixels make 49 rows.
    return std::min(pixels / FShape.Width, FShape.Height);
}

std::string TRawImageSource::ShortFileText() const
{
    const std::uint64_t rows = RowsInFile();
    if (rows == FShape.Height) return "";
    return "The RAW file \"" + Path() + "\" holds fewer pixels than its name says (" + std::to_string(FShape.Width) +
           " x " + std::to_string(FShape.Height) + "): " + std::to_string(FShape.Height - rows) + " of its " +
           std::to_string(FShape.Height) + " rows are missing";
}

std::size_t TRawImageSource::ReadNext(std::uint8_t* block, std::size_t size)
{
    return FFile.Read(block, size);
}

std::size_t TRawImageSource::ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const
{
    const std::size_t bytes = pixels * FShape.PixelBytes();
    // memmove, so `raw` may overlap `stored`.
    std::memmove(raw, stored, bytes);
    return bytes;
}

void TRawImageSource::ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                               std::uint32_t step, std::uint8_t* raw)
{
    CheckRectInside(FShape, left, top, pixels, rows, step);
    // With no pixels, the span below would wrap around.
    if (pixels == 0) return;
    const std::size_t pixelBytes = FShape.PixelBytes();
    // Pixels from the first to the last one wanted, skipped ones included: 3 pixels at step 4 span
    // 9.
    const std::uint64_t span = (pixels - 1) * step + 1;
    for (std::uint64_t n = 0; n < rows; ++n) {
        const std::uint64_t first = (top + n * step) * FShape.Width + left;
        if (first + span > FPixelsInFile) throw TFileError(ShortFileText());
        std::uint8_t* out = raw + n * pixels * pixelBytes;
        const std::int64_t at = std::int64_t(first * pixelBytes);
        if (step == 1) {
            // Already in the RAW layout: straight into place.
            if (FFile.ReadAt(at, out, std::size_t(span * pixelBytes)) != span * pixelBytes)
                throw TFileError(ShortFileText());
            continue;
        }
        // The buffer is shared by calls on this object, so stepped reads must not run at the same
        // time; OpenAnother gives a separate object.
        FRowBuffer.resize(std::size_t(span * pixelBytes));
        if (FFile.ReadAt(at, FRowBuffer.data(), FRowBuffer.size()) != FRowBuffer.size())
            throw TFileError(ShortFileText());
        for (std::uint64_t x = 0; x < pixels; ++x)
            std::memcpy(out + x * pixelBytes, FRowBuffer.data() + x * step * pixelBytes, pixelBytes);
    }
}

void TRawImageSource::WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept
{
    // Keeps Height - top from wrapping.
    if (top >= FShape.Height) return;
    rows = std::min(rows, FShape.Height - top);
    FFile.WillNeed(std::int64_t(top * FShape.RowBytes()), rows * FShape.RowBytes());
}

std::unique_ptr<TImageSource> TRawImageSource::OpenAnother() const
{
    // Opening goes by name, so the file found may have been replaced since; its identity is
    // compared before use.
    auto again = std::make_unique<TRawImageSource>(Path(), FShape);
    if (!again->FFile.SameFileAs(FFile))
        throw TFileError("Unable to open file \"" + Path() + "\" again: another file has taken its name");
    return again;
}
