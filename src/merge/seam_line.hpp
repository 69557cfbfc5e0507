#pragma once

#include "merge/overlap_axis.hpp"

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>
#include <vector>

// Makes one line of the merged image from the lines of the overlapping
// tiles that hold it: where one tile has the whole weight its pixels are
// taken as they are, elsewhere the tiles are mixed by their weights across
// and down, the sum of the products divided by the sum of the weights,
// rounded to nearest, in integers (unedited tiles give back their own
// samples exactly).
//
// RGBA pixels (4 channels) mix their four samples alike, by the same
// weights: the colour as it is stored (unassociated), not weighted by the
// alpha, so a colour under full transparency still counts by its weight.
// Where the tiles agree (unedited tiles) that gives back every sample
// exactly, colour under transparency included; where an editor changed one
// tile's transparency, the alpha fades across the overlap as the colour does.
class TSeamLine {
public:
    TSeamLine(const TOverlapAxis& across, TSeams seams, std::uint32_t bits, std::uint32_t channels = 3);

    // The lines of one grid row's tiles at this image line, by column
    // (each the tile's own file line, margins included), and that row's
    // weight down.
    struct TRowLines {
        std::uint32_t Weight = 0;
        const std::uint8_t* const* Lines = nullptr;
    };
    // Appends the image line to `pieces` in order: parts of the tiles'
    // lines where one tile gives the pixels alone, and parts of `mixed`
    // (room for a whole line) where tiles are mixed. The rows' weights sum
    // to `downUnit`. The pieces point into the tiles' lines: they are
    // written before those change.
    void Compose(const std::vector<TRowLines>& rows, std::uint32_t downUnit, std::uint8_t* mixed,
                 std::vector<iovec>& pieces) const;

    // The largest overlap whose sums of products fit in 64 bits.
    static constexpr std::int64_t MaxOverlap = 1 << 20;

private:
    // A run of the line: pixels of one tile (Tile > 0), or mixed pixels
    // whose weights across are FMixed[FirstMixed ...].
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
    template <class TSample>
    void MixDown(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit, std::uint8_t* out) const;
    template <class TSample>
    void MixAcross(const TRun& run, const TRowLines& row, std::uint8_t* out) const;
    template <class TSample>
    void MixBoth(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit, std::uint8_t* out) const;
    template <class TSample>
    void ComposeRun(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit, std::uint8_t* out) const;

    TOverlapAxis FAcross;
    std::uint32_t FBits;
    std::uint32_t FChannels;  // samples a pixel: 3, or 4 with alpha
    std::size_t FPixelBytes;
    std::uint32_t FUnit;
    std::vector<TRun> FRuns;
    std::vector<TMixed> FMixed;
};
