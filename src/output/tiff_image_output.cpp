/*
 * Gathers pixel bytes into strips and passes each full one to the TIFF writer. Begin makes the
 * writer before the strips, because the writer sets the rows per strip. Commit first checks that
 * the image is complete, then writes the last strip, finishes the TIFF and only then puts the file
 * in place.
 */
#include "output/tiff_image_output.hpp"

#include <cstdint>
#include <string>

template <class TStep>
void TTiffImageOutput::OrDiscard(TStep&& step)
{
    try {
        step();
    } catch (...) {
        FFile.Discard();
        throw;
    }
}

namespace {

// A TIFF strip holds whole rows, and one strip is gathered in memory: a
// wider row than this is refused rather than allocated.
constexpr std::uint64_t MaxTiffRowBytes = 1ull << 30;

} // namespace

void TTiffImageOutput::Begin(const TImageShape& shape)
{
    // A row of exactly 1073741824 bytes still passes.
    if (shape.RowBytes() > MaxTiffRowBytes) {
        FFile.Discard();
        throw TFileError("Unable to write file \"" + Path() + "\": a TIFF is written whole rows at a time, and a row "
                         "of this image takes " + std::to_string(shape.RowBytes()) + " bytes, more than the " +
                         std::to_string(MaxTiffRowBytes) + " Tessaran holds in memory; save it as RAW instead");
    }
    OrDiscard([&] { FWriter.emplace(FFile, shape, FCompression, FProfile.get()); });
    FStrips.emplace(shape.RowBytes(), FWriter->RowsPerStrip(), std::uint32_t(shape.Height),
                    [this](std::uint8_t* data, std::uint32_t rows) { FWriter->WriteStrip(data, rows); });
}

void TTiffImageOutput::Write(const iovec* pieces, std::size_t count)
{
    OrDiscard([&] { FStrips->Add(pieces, count, Path()); });
}

void TTiffImageOutput::Commit()
{
    // Needs no OrDiscard around it: it discards the file itself before it throws.
    DiscardUnlessComplete(FStrips, FFile);
    OrDiscard([&] {
        FStrips->Flush();
        FWriter->Finish();
    });
    FFile.Commit();
}

