#pragma once

#include "kro/kro_image_source.hpp"

#include <algorithm>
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
    TOverviewRowMaker(TImageSource& source, std::uint32_t width, std::uint32_t height);

    // How many output rows make about 8 MiB of reading: how far ahead of
    // the row being made the rows to come are announced.
    std::uint32_t RowsAhead() const { return FRowsAhead; }
    // Tells the system that the image rows of output rows `first` up to
    // `end` will be read soon, so the disk fetches them meanwhile.
    void AnnounceRows(std::uint32_t first, std::uint32_t end);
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

    TImageSource& FSource;
    std::uint32_t FHeight;
    std::uint32_t FRowsAhead = 1;
    std::vector<std::uint64_t> FColumnStarts;  // first image column of each output column, then the width
    std::vector<std::uint64_t> FSums;          // per output sample of the row in progress
    std::vector<std::uint8_t> FPiece;          // one piece of an image row in the RAW layout
};

// The output rows still to announce before row y is made: from the first
// not announced yet up to RowsAhead() rows past y. One per overview, however
// many threads make its rows, so that no row is announced twice.
class TAnnounceWindow {
public:
    TAnnounceWindow(std::uint32_t rowsAhead, std::uint32_t height) : FRowsAhead(rowsAhead), FHeight(height) {}

    struct TRows {
        std::uint32_t First, End;
    };
    TRows RowsBefore(std::uint32_t y)
    {
        const std::uint32_t first = std::max(FNext, y);
        FNext = std::max(first, std::uint32_t(std::min<std::uint64_t>(std::uint64_t(y) + FRowsAhead, FHeight)));
        return {first, FNext};
    }

private:
    std::uint32_t FRowsAhead;
    std::uint32_t FHeight;
    std::uint32_t FNext = 0;  // the first row not announced yet
};
