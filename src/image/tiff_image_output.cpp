/*
 * Passes picture rows through a strip buffer to a TIFF writer, discarding the output file when a
 * wrapped step throws.
 */
#include "image/tiff_image_output.hpp"

template <class TStep>
void TTiffImageOutput::OrDiscard(TStep&& step)
{
    try {
        step();
    } catch (...) {
        // Discarding before the rethrow means the caller gets the step's own exception with the
        // file already given up.
        FFile.Discard();
        throw;
    }
}

void TTiffImageOutput::Begin(const TImageShape& shape)
{
    OrDiscard([&] { FWriter.emplace(FFile, shape, FCompression); });
    // The writer must exist first: its RowsPerStrip sizes the buffer.
    FStrips.emplace(shape.RowBytes(), FWriter->RowsPerStrip(), std::uint32_t(shape.Height),
                    [this](std::uint8_t* data, std::uint32_t rows) { FWriter->WriteStrip(data, rows); });
}

void TTiffImageOutput::Write(const iovec* pieces, std::size_t count)
{
    OrDiscard([&] { FStrips->Add(pieces, count, Path()); });
}

void TTiffImageOutput::Commit()
{
    DiscardUnlessComplete(FStrips, FFile);
    OrDiscard([&] {
        FStrips->Flush();
        FWriter->Finish();
    });
    FFile.Commit();
}

