#pragma once

#include "merge/overlap_axis.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes one line of the merged image from the lines of the overlapping
// tiles that hold it: where one tile has the whole weight its pixels are
// copied, elsewhere the tiles are mixed by their weights across and down,
// the sum of the products divided by the sum of the weights, rounded to
// nearest, in integers (unedited tiles give back their own samples
// exactly).
class TSeamLine {
public:
    TSeamLine(const TOverlapAxis& across, TSeams seams, std::uint32_t bits);

    // The lines of one grid row's tiles at this image line, by column
    // (each the tile's own file line, margins included), and that row's
    // weight down.
    struct TRowLines {
        std::uint32_t Weight = 0;
        const std::uint8_t* const* Lines = nullptr;
    };
    // Writes the image line into `out`; the rows' weights sum to
    // `downUnit`.
    void Compose(const std::vector<TRowLines>& rows, std::uint32_t downUnit, std::uint8_t* out) const;

    // The largest overlap whose sums of products fit in 64 bits.
    static constexpr std::int64_t MaxOverlap = 1 << 20;

private:
    // A run of the line: pixels of one tile (Tile > 0), or mixed pixels
    // whose weights are FMixed[FirstMixed ...].
    struct TRun {
        std::int64_t Begin = 0;
        std::int64_t End = 0;
        std::int32_t Tile = 0;
        std::size_t FirstMixed = 0;
    };
    struct TMixed {
        std::uint32_t Count = 0;
        TTileWeight Weights[3];
    };
    void ComposeMixed(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit,
                      std::uint8_t* out) const;

    TOverlapAxis FAcross;
    std::uint32_t FBits;
    std::size_t FPixelBytes;
    std::uint32_t FUnit;
    std::vector<TRun> FRuns;
    std::vector<TMixed> FMixed;
};
