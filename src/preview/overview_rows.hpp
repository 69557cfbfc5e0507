#pragma once

#include "kro/kro_image_source.hpp"

#include <cstdint>
#include <vector>

// The making of an overview's rows, one at a time, from one image source:
// which image rows and columns each output pixel stands for (the rule is
// told at TOverviewSampler), the reads and the means. A maker keeps its
// sums and its piece of a row to itself, so each thread that makes rows has
// its own maker over its own source.
class TOverviewRowMaker {
public:
    // Rows of a `width` x `height` overview of `source`'s image (sides
    // checked by the caller). `source` must outlive the maker.
    TOverviewRowMaker(TKroImageSource& source, std::uint32_t width, std::uint32_t height);

    // Tells the system about the image rows of output rows y, y + stride,
    // ... that lie within about 8 MiB of reading from y on, but for those
    // told before: a thread calls it before it makes row y of its share
    // (every stride-th row), so the disk fetches them while it works.
    void AnnounceAhead(std::uint32_t y, std::uint32_t stride);
    // Reads the image rows of output row `y` and writes its width x 3 bytes
    // of RGB at `out`. Throws TFileError as the source's ReadRect does.
    void MakeRow(std::uint32_t y, std::uint8_t* out);

private:
    // The one or two image rows an output row is made of, in file order.
    struct TImageRows {
        std::uint64_t Row[2];
        std::uint32_t Count;
    };
    TImageRows ImageRowsOf(std::uint32_t y) const;
    void AddImageRow(std::uint64_t row);
    void WriteMeans(std::uint32_t imageRowsAdded, std::uint8_t* out) const;

    TKroImageSource& FSource;
    std::uint32_t FHeight;
    std::uint32_t FRowsAhead = 1;  // output rows whose image rows are announced ahead
    std::uint64_t FAnnounced = 0;  // the first output row not yet announced
    std::vector<std::uint64_t> FColumnStarts;  // first image column of each output column, then the width
    std::vector<std::uint64_t> FSums;          // per output sample of the row in progress
    std::vector<std::uint8_t> FPiece;          // one piece of an image row in the RAW layout
};
