/*
 * Checks a RAW file's size against its shape, then lets the writer pull blocks of rows from it
 * through a callback and commits the result.
 */
#include "psd/psd_raw_export.hpp"

#include "core/file_io.hpp"

void ExportRawToPsd(const std::string& readPath, const std::string& rawName, const TImageShape& shape,
                    const std::string& psdPath, TPsdRleWriter& writer, const std::function<void()>& betweenRows)
{
    const std::uint64_t rowBytes = shape.RowBytes();
    TInputFile raw(readPath);
    const std::string& rawPath = rawName;
    if (raw.Size() != std::int64_t(rowBytes * shape.Height))
        throw TFileError("The tile \"" + rawPath + "\" holds " + std::to_string(raw.Size()) + " bytes, not the " +
                         std::to_string(rowBytes * shape.Height) + " of its size");
    TOutputFile psd(psdPath);
    writer.Write(
        psd, shape,
        [&](std::uint32_t firstRow, std::uint32_t rows, std::uint8_t* pixels) {
            // Reads by position because the writer goes through a large image once per channel and
            // asks for the same rows again.
            if (raw.ReadAt(std::int64_t(firstRow * rowBytes), pixels, rows * rowBytes) != rows * rowBytes)
                throw TFileError("Unable to read file \"" + rawPath + "\": it ended early");
        },
        betweenRows);
    // Reached only when every row was written: an exception above skips the commit.
    psd.Commit();
}
