/*
 * Converts one RAW tile on disk to a PSD beside it and deletes the RAW once the PSD is committed;
 * on a file error the RAW stays and the result carries the message.
 */
#include "tiles/tile_psd_export.hpp"

#include "core/file_io.hpp"
#include "kro/raw_layout.hpp"

TPsdExport ExportTileToPsd(const std::string& tilePath, std::uint32_t width, std::uint32_t height,
                           std::uint32_t bits, std::uint64_t column, std::uint64_t row, TFrontEnd& frontEnd,
                           TPsdRleWriter& writer, const std::function<void()>& betweenRows)
{
    frontEnd.SetStatus("Converting X=" + std::to_string(column) + " Y=" + std::to_string(row) +
                       " to PSD (could take long time)");
    const TImageShape image{width, height, bits};
    const std::string rawPath = tilePath + ".raw";
    const std::string psdPath = tilePath + PsdExtension(image);
    const std::uint64_t rowBytes = image.RowBytes();

    TPsdExport result;
    try {
        TInputFile raw(rawPath);
        // Checked before the PSD is created, so a tile of the wrong size leaves no new file.
        if (raw.Size() != std::int64_t(rowBytes * height))
            throw TFileError("The tile \"" + rawPath + "\" holds " + std::to_string(raw.Size()) +
                             " bytes, not the " + std::to_string(rowBytes * height) + " of its size");
        TOutputFile psd(psdPath);
        writer.Write(
            psd, image,
            [&](std::uint32_t firstRow, std::uint32_t rows, std::uint8_t* pixels) {
                // The offset is computed in 64 bits because rowBytes is, so tiles beyond 4 GiB are
                // read correctly.
                if (raw.ReadAt(std::int64_t(firstRow * rowBytes), pixels, rows * rowBytes) != rows * rowBytes)
                    throw TFileError("Unable to read file \"" + rawPath + "\": it ended early");
            },
            betweenRows);
        psd.Commit();
    } catch (const TFileError& error) {
        result.Problem = error.what();
        return result;
    }
    // Reached only after a successful commit, so the pixels always exist in at least one file.
    RemoveFile(rawPath);
    result.Ok = true;
    result.FileName = psdPath;
    return result;
}
