#include "image/tiff_image_output.hpp"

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

void TTiffImageOutput::Begin(const TImageShape& shape)
{
    OrDiscard([&] { FWriter.emplace(FFile, shape, FCompression); });
    FStrips.emplace(shape.RowBytes(), FWriter->RowsPerStrip(), std::uint32_t(shape.Height),
                    [this](std::uint8_t* data, std::uint32_t rows) { FWriter->WriteStrip(data, rows); });
}

void TTiffImageOutput::Write(const iovec* pieces, std::size_t count)
{
    OrDiscard([&] { FStrips->Add(pieces, count, Path()); });
}

void TTiffImageOutput::Commit()
{
    if (!FStrips || FStrips->BytesWanted() != 0) {
        const std::uint64_t missing = FStrips ? FStrips->BytesWanted() : 0;
        FFile.Discard();
        throw TFileError("Unable to finish file \"" + Path() + "\": " + std::to_string(missing) +
                         " bytes of pixels missing");
    }
    OrDiscard([&] {
        FStrips->Flush();
        FWriter->Finish();
    });
    FFile.Commit();
}

bool TTiffImageOutput::KeepAsIs()
{
    FFile.Discard();
    return false;
}
