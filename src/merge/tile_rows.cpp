#include "merge/tile_rows.hpp"

#include "core/errors.hpp"
#include "tiff/tiff_image_source.hpp"

#include <algorithm>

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
    } else if (Stream->Read(raw, rows * rowBytes) != rows * rowBytes) {
        throw TFileError("Unable to read file \"" + Stream->Path() + "\": it ended early");
    }
    RowsRead += std::uint32_t(rows);
}

std::unique_ptr<TImageSource> OpenTiffTile(const std::string& name)
{
    return std::make_unique<TTiffImageSource>(name);
}
