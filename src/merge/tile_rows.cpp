#include "merge/tile_rows.hpp"

#include "core/errors.hpp"
#include "tiff/tiff_image_source.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Rows of a layered Photoshop tile composed between two turns of the front
// end.
constexpr std::size_t ComposeTurnRows = 8;

} // namespace

void TTileRows::ReadRows(std::uint8_t* raw, std::size_t rows, std::size_t rowBytes, const std::function<void()>& turn)
{
    if (Psd && Psd->ComposedFromLayers()) {
        // Composing layers is slow work: the front end gets its turn (and
        // may stop the merge) every few rows.
        for (std::size_t done = 0; done < rows;) {
            const std::size_t some = std::min(ComposeTurnRows, rows - done);
            Psd->ReadRows(raw + done * rowBytes, std::uint32_t(some));
            done += some;
            turn();
        }
    } else if (Psd) {
        Psd->ReadRows(raw, std::uint32_t(rows));
    } else if (Tiff) {
        Tiff->ReadRect(0, RowsRead, Tiff->Shape().Width, rows, 1, raw);
    } else if (AddOpacity) {
        // rowBytes is an RGBA row: the file's rows go to its last three
        // quarters and are widened forward.
        const std::size_t pixels = rows * std::size_t(Size.Width);
        const std::size_t sampleBytes = pixels == 0 ? 1 : rows * rowBytes / (4 * pixels);
        const std::size_t fileBytes = pixels * 3 * sampleBytes;
        if (Stream->Read(raw + pixels * sampleBytes, fileBytes) != fileBytes)
            throw TFileError("Unable to read file \"" + Stream->Path() + "\": it ended early");
        AddOpacityInPlace(raw, pixels, std::uint32_t(8 * sampleBytes));
    } else if (Stream->Read(raw, rows * rowBytes) != rows * rowBytes) {
        throw TFileError("Unable to read file \"" + Stream->Path() + "\": it ended early");
    }
    RowsRead += std::uint32_t(rows);
}

std::unique_ptr<TImageSource> OpenTiffTile(const std::string& name, bool keepAlpha)
{
    return std::make_unique<TTiffImageSource>(name, keepAlpha);
}

void AddOpacityInPlace(std::uint8_t* rgba, std::size_t pixels, std::uint32_t bits)
{
    const std::size_t sampleBytes = bits / 8;
    const std::size_t rgbBytes = 3 * sampleBytes;
    const std::uint8_t* from = rgba + pixels * sampleBytes;
    // Pixel p is read from pixels + 3p samples on and written to 4p .. 4p + 4,
    // never past where pixel p + 1 is read from.
    for (std::size_t p = 0; p < pixels; ++p, from += rgbBytes, rgba += rgbBytes + sampleBytes) {
        std::uint8_t pixel[6];
        std::memcpy(pixel, from, rgbBytes);
        std::memcpy(rgba, pixel, rgbBytes);
        std::memset(rgba + rgbBytes, 0xFF, sampleBytes);
    }
}
