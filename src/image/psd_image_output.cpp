/*
 * Buffers pixel rows into blocks for a Photoshop writer and commits the file only once every pixel
 * byte has arrived.
 */
#include "image/psd_image_output.hpp"

namespace {

// Blocks of about this many bytes go to the writer, which spreads each over
// the three channel planes.
constexpr std::size_t RowBlockBytes = 4 * 1024 * 1024;

} // namespace

void TPsdImageOutput::Begin(const TImageShape& shape)
{
    // Checked before the sides are narrowed to 32 bits below, so an oversized side is refused
    // rather than wrapped to a smaller one.
    if (shape.Width == 0 || shape.Height == 0 || shape.Width > PsbMaxSide || shape.Height > PsbMaxSide) {
        FFile.Discard();
        throw TFileError("Unable to write file \"" + Path() + "\": a Photoshop file is 1 to " +
                         std::to_string(PsbMaxSide) + " pixels each way, not " + std::to_string(shape.Width) +
                         " x " + std::to_string(shape.Height));
    }
    const TPsdImage image{std::uint32_t(shape.Width), std::uint32_t(shape.Height), shape.Bits};
    FWriter.emplace(FFile, image);
    const std::size_t rowBytes = shape.RowBytes();
    FRows.emplace(rowBytes, RowsPerBlock(rowBytes, RowBlockBytes, image.Height), image.Height,
                  [this](std::uint8_t* data, std::uint32_t rows) { FWriter->WriteRows(data, rows); });
}

void TPsdImageOutput::Commit()
{
    // FRows is empty until Begin gets through, so a Commit without it also ends here, with 0 given
    // as the missing bytes.
    if (!FRows || FRows->BytesWanted() != 0) {
        const std::uint64_t missing = FRows ? FRows->BytesWanted() : 0;
        FFile.Discard();
        throw TFileError("Unable to finish file \"" + Path() + "\": " + std::to_string(missing) +
                         " bytes of pixels missing");
    }
    // The order matters: rows still held must reach FWriter before Finish, and the file is
    // committed only after both have succeeded.
    FRows->Flush();
    FWriter->Finish();
    FFile.Commit();
}

bool TPsdImageOutput::KeepAsIs()
{
    FFile.Discard();
    return false;
}
