/*
 * Fills an RGB picture from an image source one row at a time, top to bottom. SampleOverview
 * drives the loop, and each SampleNextRow call gets its row through the pool workers or from this
 * thread's own maker, written straight into the picture. FRowsDone is both the next row to make
 * and the count finished.
 */
#include "preview/overview_sampler.hpp"

#include <stdexcept>

namespace {

// A black picture of the overview's size, once the size is known to fit.
TRgbImage BlackPicture(const TImageShape& shape, std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || width > shape.Width || height > shape.Height)
        throw std::invalid_argument("TOverviewSampler: the overview must be 1 x 1 to the image's size");
    TRgbImage picture{width, height, {}};
    picture.Pixels.assign(picture.RowBytes() * height, 0);
    return picture;
}

} // namespace

// Members initialise in declaration order: the picture first, so a bad size throws before the
// maker is built, then the maker, which the window needs for RowsAhead().
TOverviewSampler::TOverviewSampler(TImageSource& source, std::uint32_t width, std::uint32_t height)
    : FSource(source),
      FImage(BlackPicture(source.Shape(), width, height)),
      FMaker(source, width, height),
      FAnnounce(FMaker.RowsAhead(), height)
{
}

void TOverviewSampler::StartWorkers()
{
    if (FImage.Height < 2) return;
    try {
        FWorkers = std::make_unique<TOverviewWorkers>(FSource, FImage.Width, FImage.Height);
    } catch (const TFileError&) {
        // The workers only save time: this thread can read every row itself.
    }
}

void TOverviewSampler::SampleNextRow()
{
    if (Done()) return;
    // Started with the first row: a sampler reads nothing before it is
    // asked to.
    if (FRowsDone == 0 && !FWorkers) StartWorkers();
    std::uint8_t* row = FImage.PixelAt(0, FRowsDone);
    if (FWorkers) {
        FWorkers->FillRow(FRowsDone, row, FMaker);
    } else {
        // With RowsAhead() at 5 in a tall picture, row 0 announces rows 0 to 4 and row 1 just row
        // 5.
        const TAnnounceWindow::TRows announce = FAnnounce.RowsBefore(FRowsDone);
        FMaker.AnnounceRows(announce.First, announce.End);
        FMaker.MakeRow(FRowsDone, row);
    }
    // Skipped when making the row throws, so the next call tries the same row.
    ++FRowsDone;
}

TRgbImage SampleOverview(TImageSource& source, std::uint32_t width, std::uint32_t height, TFrontEnd& frontEnd,
                         const std::function<void(std::uint32_t y, const std::uint8_t* row)>& eachRow)
{
    TOverviewSampler sampler(source, width, height);
    while (!sampler.Done()) {
        frontEnd.ProcessPendingEvents();
        if (frontEnd.StopRequested()) throw TOperationStopped("nothing written");
        sampler.SampleNextRow();
        const std::uint32_t y = sampler.RowsDone() - 1;
        if (eachRow) eachRow(y, sampler.Image().PixelAt(0, y));
        frontEnd.ReportProgress(sampler.RowsDone(), height);
    }
    return sampler.TakeImage();
}
