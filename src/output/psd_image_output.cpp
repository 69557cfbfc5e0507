#include "output/psd_image_output.hpp"

namespace {

// Blocks of about this many bytes go to the writer, which spreads each over
// the three channel planes.
constexpr std::size_t RowBlockBytes = 4 * 1024 * 1024;

} // namespace

void TPsdImageOutput::Begin(const TImageShape& shape)
{
    // The writer refuses what Photoshop files cannot hold; the file then
    // goes with the output.
    FWriter.emplace(FFile, shape, FProfile.get());
    const std::size_t rowBytes = shape.RowBytes();
    const auto height = std::uint32_t(shape.Height);
    FRows.emplace(rowBytes, RowsPerBlock(rowBytes, RowBlockBytes, height), height,
                  [this](std::uint8_t* data, std::uint32_t rows) { FWriter->WriteRows(data, rows); });
}

void TPsdImageOutput::Commit()
{
    DiscardUnlessComplete(FRows, FFile);
    FRows->Flush();
    FWriter->Finish();
    FFile.Commit();
}

