#pragma once

#include "core/front_end.hpp"
#include "kro/kro_image_source.hpp"
#include "preview/rgb_image.hpp"

#include <cstdint>
#include <vector>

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
// between rows and drop the sampler to stop. The rows of the next output
// rows (about 8 MiB of them) are announced to the system ahead of their
// reads, so the disk fetches them while the sampler works. Memory: the
// picture, one sum per output sample and one piece of a row (at most 64 Ki
// pixels), however large the image.
class TOverviewSampler {
public:
    // An overview of `source` at `width` x `height` pixels, each side at least
    // 1 and at most the image's own (FitOverviewSize gives such a size).
    // Throws std::invalid_argument for any other size. `source` must outlive
    // the sampler.
    TOverviewSampler(TKroImageSource& source, std::uint32_t width, std::uint32_t height);

    // Reads the image rows of the next output row and fills that row.
    // Throws TFileError when a read fails or the row lies beyond the end of a
    // file cut short (the source's ShortFileText).
    void SampleNextRow();
    bool Done() const { return FRowsDone == FImage.Height; }
    std::uint32_t RowsDone() const { return FRowsDone; }

    // The picture: rows from RowsDone() on are still black.
    const TRgbImage& Image() const { return FImage; }
    TRgbImage TakeImage() { return std::move(FImage); }

private:
    // The one or two image rows output row `y` is made of.
    struct TImageRows {
        std::uint64_t Row[2];
        std::uint32_t Count;
    };
    TImageRows ImageRowsOf(std::uint32_t y) const;
    void AnnounceRowsUpTo(std::uint64_t y);
    void AddImageRow(std::uint64_t row);
    void FinishOutputRow(std::uint32_t imageRowsAdded);

    TKroImageSource& FSource;
    TRgbImage FImage;
    std::uint32_t FRowsDone = 0;
    std::uint32_t FRowsAhead = 1;      // output rows whose image rows are announced ahead
    std::uint32_t FAnnounced = 0;      // output rows announced so far
    std::vector<std::uint64_t> FColumnStarts;  // first image column of each output column, then the width
    std::vector<std::uint64_t> FSums;          // per output sample of the row in progress
    std::vector<std::uint8_t> FPiece;          // one piece of an image row in the RAW layout
};

// Runs a sampler to its end with `frontEnd`: between output rows it lets the
// front end handle its events, reports the rows done out of the picture's
// height, and when a stop is requested throws TOperationStopped (nothing was
// written). Read failures pass on as the sampler throws them.
TRgbImage SampleOverview(TKroImageSource& source, std::uint32_t width, std::uint32_t height, TFrontEnd& frontEnd);
