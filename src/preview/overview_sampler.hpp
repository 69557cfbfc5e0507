#pragma once

#include "core/front_end.hpp"
#include "kro/kro_image_source.hpp"
#include "preview/overview_rows.hpp"
#include "preview/overview_worker.hpp"
#include "preview/rgb_image.hpp"

#include <cstdint>
#include <functional>
#include <memory>

// A whole KRO image (W x H) brought down to a small RGB picture (w x h),
// reading only the rows it shows. Output row r stands for the band of image
// rows from r * H / h up to (r + 1) * H / h (both rounded up); of each band
// it reads two rows (at a quarter and at three quarters of the band), or
// every row of the band when the image has fewer than 2 * h rows. Each row
// it reads is read whole, through the image source, and averaged across:
// output column c is the mean of image columns c * W / w up to
// (c + 1) * W / w of those rows. 8-bit means are rounded; 16-bit samples are
// shown by the high byte of their mean.
//
// The work goes one output row at a time, so a window can stay responsive
// between rows and drop the sampler to stop. Workers on the pool
// (TOverviewWorkers, up to two) make rows meanwhile, a few rows ahead, each
// through its own handle on the file; without one (the file cannot be
// opened again) this thread makes every row. Whoever makes a row, the
// picture is the same. Before a row
// is made the image rows of the output rows to come (about 8 MiB of
// reading ahead) are announced to the system, so the disk fetches them
// while the rows are made, and the cost of telling is shared too. Memory:
// the picture, and for this thread and each worker one sum per output
// sample and one piece of a row (at most 64 Ki pixels), and the rows made
// ahead (a few dozen at most), however large the image.
class TOverviewSampler {
public:
    // An overview of `source` at `width` x `height` pixels, each side at least
    // 1 and at most the image's own (FitOverviewSize gives such a size).
    // Throws std::invalid_argument for any other size. `source` must outlive
    // the sampler.
    TOverviewSampler(TImageSource& source, std::uint32_t width, std::uint32_t height);

    // Reads the image rows of the next output row and fills that row.
    // Throws TFileError when a read fails or the row lies beyond the end of a
    // file cut short (the source's ShortFileText), whichever thread read it;
    // asked again, the same row throws the same.
    void SampleNextRow();
    bool Done() const { return FRowsDone == FImage.Height; }
    std::uint32_t RowsDone() const { return FRowsDone; }

    // The picture: rows from RowsDone() on are still black.
    const TRgbImage& Image() const { return FImage; }
    TRgbImage TakeImage() { return std::move(FImage); }

private:
    void StartWorkers();

    TImageSource& FSource;
    TRgbImage FImage;
    TOverviewRowMaker FMaker;
    TAnnounceWindow FAnnounce;                 // when this thread makes every row
    std::unique_ptr<TOverviewWorkers> FWorkers;  // none when they could not start
    std::uint32_t FRowsDone = 0;
};

// Runs a sampler to its end with `frontEnd`: between output rows it lets the
// front end handle its events, reports the rows done out of the picture's
// height, and when a stop is requested throws TOperationStopped (nothing was
// written). Read failures pass on as the sampler throws them. `eachRow`, when
// given, is called with each row as soon as it is made, top to bottom.
TRgbImage SampleOverview(TImageSource& source, std::uint32_t width, std::uint32_t height, TFrontEnd& frontEnd,
                         const std::function<void(std::uint32_t y, const std::uint8_t* row)>& eachRow = {});
