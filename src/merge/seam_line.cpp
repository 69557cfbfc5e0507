/*
 * Mixes the overlapping lines of neighbouring tiles into one line of the merged image, in integer
 * arithmetic. The constructor cuts the line once into runs, each taken from one tile or mixed from
 * the same few tiles, and keeps the weights of every mixed pixel. Compose replays those runs for
 * each image line: a run that one tile of a single row covers becomes a pointer into that tile's
 * line, and the others are worked out in the caller's buffer by MixDown, MixAcross or MixBoth.
 * Compose changes no member, so image lines can be composed in any order.
 */
#include "merge/seam_line.hpp"

#include "core/image_shape.hpp"

#include <cstring>
#include <type_traits>

namespace {

// Rounded division of weighted sums of samples by the sum of their weights
// d, by one multiplication where it can be exact: floor(x / d) is
// (x * ceil(2^k / d)) >> k for every x up to X when X * d < 2^k. The sums
// here are at most X = (largest sample + 1/2) * d; the narrowest k whose
// products stay within 32 bits, or else 64, is taken, or else a division.
class TRoundedDivision {
public:
    // For a divisor of 8 and 8-bit samples the largest sum with its half is 255 x 8 + 4 = 2044.
    // 2044 x 8 = 16352 is first exceeded by 2^14, so the shift is 14 and the factor 2048. A sum of
    // 1300 (162.5 when divided) then gives (1304 x 2048) >> 14 = 163.
    TRoundedDivision(std::uint64_t divisor, std::uint32_t largestSample) : FDivisor(divisor), FHalf(divisor / 2)
    {
        using TWide = unsigned __int128;
        // 128 bits are needed here: two units at MaxOverlap multiply to 2^44, which puts 16-bit
        // sums near 2^60 and their product with the divisor near 2^104.
        const TWide largest = TWide(largestSample) * divisor + FHalf;
        for (std::uint32_t shift = 1; shift < 64; ++shift) {
            if (largest * divisor >= TWide(1) << shift) continue;
            const TWide factor = ((TWide(1) << shift) + divisor - 1) / divisor;
            const TWide product = largest * factor;
            // A wider shift would only make the product larger, so the search ends here; FShift
            // stays 0 and operator() divides.
            if (product >> 64 != 0) break;
            FShift = shift;
            FFactor = std::uint64_t(factor);
            // For 8-bit samples a divisor of 256 (an overlap of 64) just fits: shift 24, factor
            // 65536, and 65408 x 65536 = 4286578688 is below 2^32. An overlap of 65 no longer
            // does.
            FFits32 = product >> 32 == 0;
            break;
        }
    }
    // Whether every sum, and its product with the factor, fits in 32 bits.
    bool Fits32() const { return FFits32; }
    std::uint32_t Half32() const { return std::uint32_t(FHalf); }
    std::uint32_t Factor32() const { return std::uint32_t(FFactor); }
    std::uint32_t Shift() const { return FShift; }

    // Takes the sum without its half, which is added here. The sum may be at most largestSample x
    // divisor, which holds when the weights behind it sum to the divisor; the result is then at
    // most the largest sample.
    std::uint64_t operator()(std::uint64_t sum) const
    {
        if (FShift == 0) return (sum + FHalf) / FDivisor;
        return ((sum + FHalf) * FFactor) >> FShift;
    }

private:
    std::uint64_t FDivisor;
    std::uint64_t FHalf;
    std::uint64_t FFactor = 0;
    std::uint32_t FShift = 0;  // 0: no factor serves
    bool FFits32 = false;
};

// The index counts samples, not bytes. A 16-bit sample is put together from its bytes, low byte
// first, so the line needs no alignment and the machine's byte order does not matter.
template <class TSample>
TSample LoadSample(const std::uint8_t* line, std::size_t index)
{
    if constexpr (sizeof(TSample) == 1) {
        return line[index];
    } else {
        return TSample(line[2 * index] | line[2 * index + 1] << 8);
    }
}

// Keeps only the low 8 or 16 bits of the value; nothing is lost, as a weighted mean is no larger
// than the largest sample.
template <class TSample>
void StoreSample(std::uint8_t* line, std::size_t index, std::uint64_t value)
{
    if constexpr (sizeof(TSample) == 1) {
        line[index] = std::uint8_t(value);
    } else {
        line[2 * index] = std::uint8_t(value);
        line[2 * index + 1] = std::uint8_t(value >> 8);
    }
}

} // namespace

// Two tiles with cores of 10 pixels and an overlap of 2 have a unit of 8 when blended. Pixels 8 to
// 11 weigh 7:1, 5:3, 3:5 and 1:7, so the runs are [0, 8) of tile 1, [8, 12) mixed and [12, 20) of
// tile 2.
TSeamLine::TSeamLine(const TOverlapAxis& across, TSeams seams, std::uint32_t bits, std::uint32_t channels)
    : FAcross(across), FBits(bits), FChannels(channels),
      FPixelBytes(TImageShape{1, 1, bits, channels}.PixelBytes()), FUnit(WeightUnit(across))
{
    for (std::int64_t x = 0; x < across.Size(); ++x) {
        const std::vector<TTileWeight> weights = WeightsAt(across, seams, x);
        // The weights at a pixel sum to the unit, so a lone tile has all of it. Tiles count from
        // 1, which leaves 0 free to mark a mixed pixel.
        const std::int32_t whole = weights.size() == 1 ? weights[0].Tile : 0;
        TMixed mixed;
        if (whole == 0)
            for (const TTileWeight& weight : weights) mixed.Weights[mixed.Count++] = weight;
        // A run of mixed pixels mixes the same tiles all along.
        const bool sameTiles = whole > 0 || (!FRuns.empty() && FMixed.size() > FRuns.back().FirstMixed &&
                                             FMixed.back().Count == mixed.Count &&
                                             FMixed.back().Weights[0].Tile == mixed.Weights[0].Tile);
        // A run of one tile records FMixed.size() as its FirstMixed, so the size test above passes
        // only if the last run is mixed and FMixed.back() is its last pixel. The tiles of a pixel
        // are consecutive, so their count and the first one tell the whole set.
        if (!FRuns.empty() && FRuns.back().Tile == whole && FRuns.back().End == x && sameTiles)
            FRuns.back().End = x + 1;
        else
            FRuns.push_back({x, x + 1, whole, FMixed.size()});
        // Added after the run is made, so that a new run's FirstMixed is the index of this very
        // pixel.
        if (whole == 0) FMixed.push_back(mixed);
    }
}

// With a single row its weight is not looked at: it is taken to be the whole downUnit.
void TSeamLine::Compose(const std::vector<TRowLines>& rows, std::uint32_t downUnit, std::uint8_t* mixed,
                        std::vector<iovec>& pieces) const
{
    for (const TRun& run : FRuns) {
        const std::size_t bytes = std::size_t(run.End - run.Begin) * FPixelBytes;
        std::uint8_t* from = nullptr;
        // Tile lines start at the tile's FileBegin, not at the image's edge: tile 2 of the example
        // in the constructor starts at pixel 8, so a run from pixel 12 is read from its pixel 4.
        // The const is cast away because iov_base is a plain pointer; nothing is written through
        // it here.
        if (run.Tile > 0 && rows.size() == 1) {
            from = const_cast<std::uint8_t*>(rows[0].Lines[run.Tile - 1]) +
                   std::size_t(run.Begin - FAcross.FileBegin(run.Tile)) * FPixelBytes;
        } else {
            // Each mixed run lies at its image position in the buffer, so neighbouring mixed runs
            // touch and join below. With two rows every run is mixed and the whole line becomes
            // one piece.
            from = mixed + std::size_t(run.Begin) * FPixelBytes;
            // Any depth other than 8 is handled as 16-bit samples.
            if (FBits == 8)
                ComposeRun<std::uint8_t>(run, rows, downUnit, from);
            else
                ComposeRun<std::uint16_t>(run, rows, downUnit, from);
        }
        // Runs that follow each other in the same memory make one piece.
        if (!pieces.empty() && static_cast<std::uint8_t*>(pieces.back().iov_base) + pieces.back().iov_len == from)
            pieces.back().iov_len += bytes;
        else
            pieces.push_back({from, bytes});
    }
}

template <class TSample>
void TSeamLine::ComposeRun(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit,
                           std::uint8_t* out) const
{
    // A tile's weight across times downUnit, over FUnit x downUnit, is its
    // weight down over downUnit; likewise one row's across.
    if (run.Tile > 0)
        MixDown<TSample>(run, rows, downUnit, out);
    else if (rows.size() == 1)
        MixAcross<TSample>(run, rows[0], out);
    else
        MixBoth<TSample>(run, rows, downUnit, out);
}

// One tile across, the rows down mixed: sample by sample along the run,
// in 32 bits where the sums fit (a loop the compiler makes vector code of).
template <class TSample>
void TSeamLine::MixDown(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit,
                        std::uint8_t* out) const
{
    // The weights down sum to downUnit, so that alone is the divisor: rows weighing 7 and 1 with
    // samples 100 and 180 give 880 / 8 = 110.
    const TRoundedDivision divide(downUnit, sizeof(TSample) == 1 ? 0xFF : 0xFFFF);
    const std::size_t first = std::size_t(run.Begin - FAcross.FileBegin(run.Tile)) * FChannels;
    const std::size_t samples = std::size_t(run.End - run.Begin) * FChannels;
    // The 32-bit products below cannot wrap only because Fits32 has checked the largest sum
    // together with the factor.
    if (rows.size() == 2 && sizeof(TSample) == 1 && divide.Fits32()) {
        const std::uint8_t* upper = rows[0].Lines[run.Tile - 1] + first;
        const std::uint8_t* lower = rows[1].Lines[run.Tile - 1] + first;
        const std::uint32_t upperWeight = rows[0].Weight, lowerWeight = rows[1].Weight;
        const std::uint32_t half = divide.Half32(), factor = divide.Factor32(), shift = divide.Shift();
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = std::uint8_t(((upperWeight * upper[i] + lowerWeight * lower[i] + half) * factor) >> shift);
        return;
    }
    // Takes 16-bit samples, wide overlaps and lines held by three rows, with the sum in 64 bits.
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint64_t sum = 0;
        for (const TRowLines& row : rows)
            sum += std::uint64_t(row.Weight) * LoadSample<TSample>(row.Lines[run.Tile - 1], first + i);
        StoreSample<TSample>(out, i, divide(sum));
    }
}

// One row down, the tiles across mixed: two tiles (the run mixes the same
// ones all along) in one sweep, three pixel by pixel.
template <class TSample>
void TSeamLine::MixAcross(const TRun& run, const TRowLines& row, std::uint8_t* out) const
{
    const TRoundedDivision divide(FUnit, sizeof(TSample) == 1 ? 0xFF : 0xFFFF);
    // The weights of a run lie side by side in FMixed, so mixedAt[p] belongs to the run's pixel p.
    const TMixed* mixedAt = &FMixed[run.FirstMixed];
    // Looking at the first pixel is enough, since the constructor starts a new run wherever the
    // set of tiles changes.
    if (mixedAt[0].Count == 2) {
        const std::int32_t left = mixedAt[0].Weights[0].Tile, right = mixedAt[0].Weights[1].Tile;
        const std::uint8_t* leftLine = row.Lines[left - 1];
        const std::uint8_t* rightLine = row.Lines[right - 1];
        // The same image pixel has a different place in each file: at pixel 8 of the example the
        // left tile is read from its pixel 8, the right one from its pixel 0.
        const std::size_t leftFirst = std::size_t(run.Begin - FAcross.FileBegin(left)) * FChannels;
        const std::size_t rightFirst = std::size_t(run.Begin - FAcross.FileBegin(right)) * FChannels;
        const std::size_t pixels = std::size_t(run.End - run.Begin);
        if (sizeof(TSample) == 1 && divide.Fits32()) {
            const std::uint32_t half = divide.Half32(), factor = divide.Factor32(), shift = divide.Shift();
            // The samples a pixel as a constant, so the loop over them unrolls.
            const auto mix = [&](auto channels) {
                for (std::size_t p = 0; p < pixels; ++p) {
                    const std::uint32_t leftWeight = mixedAt[p].Weights[0].Weight;
                    const std::uint32_t rightWeight = mixedAt[p].Weights[1].Weight;
                    for (std::size_t c = 0; c < channels; ++c) {
                        const std::size_t i = p * channels + c;
                        out[i] = std::uint8_t(
                            ((leftWeight * leftLine[leftFirst + i] + rightWeight * rightLine[rightFirst + i] + half) *
                             factor) >>
                            shift);
                    }
                }
            };
            if (FChannels == 3)
                mix(std::integral_constant<std::size_t, 3>{});
            else
                mix(std::integral_constant<std::size_t, 4>{});
            return;
        }
        for (std::size_t p = 0; p < pixels; ++p) {
            const std::uint64_t leftWeight = mixedAt[p].Weights[0].Weight, rightWeight = mixedAt[p].Weights[1].Weight;
            for (std::size_t c = 0; c < FChannels; ++c) {
                const std::size_t i = p * FChannels + c;
                StoreSample<TSample>(out, i,
                                     divide(leftWeight * LoadSample<TSample>(leftLine, leftFirst + i) +
                                            rightWeight * LoadSample<TSample>(rightLine, rightFirst + i)));
            }
        }
        return;
    }
    // Three tiles meet where the bands of two boundaries overlap. With cores of 3 and an overlap
    // of 2, pixel 4 weighs 1, 6 and 1 of 8.
    for (std::int64_t x = run.Begin; x < run.End; ++x) {
        const TMixed& mixed = FMixed[run.FirstMixed + std::size_t(x - run.Begin)];
        const std::size_t to = std::size_t(x - run.Begin) * FChannels;
        for (std::size_t channel = 0; channel < FChannels; ++channel) {
            std::uint64_t sum = 0;
            for (std::uint32_t i = 0; i < mixed.Count; ++i) {
                const TTileWeight& across = mixed.Weights[i];
                const std::size_t index = std::size_t(x - FAcross.FileBegin(across.Tile)) * FChannels + channel;
                sum += std::uint64_t(across.Weight) * LoadSample<TSample>(row.Lines[across.Tile - 1], index);
            }
            StoreSample<TSample>(out, to + channel, divide(sum));
        }
    }
}

// Where tiles mix both ways (the corners of four tiles): the products of
// both weights.
template <class TSample>
void TSeamLine::MixBoth(const TRun& run, const std::vector<TRowLines>& rows, std::uint32_t downUnit,
                        std::uint8_t* out) const
{
    // Both mixes share one division, so the result is rounded once. Rows of 5 and 3 with tiles of
    // 7 and 1 give products 35, 5, 21 and 3, which sum to 8 x 8 = 64.
    const TRoundedDivision divide(std::uint64_t(FUnit) * downUnit, sizeof(TSample) == 1 ? 0xFF : 0xFFFF);
    // Two rows and two tiles, the corner of four: one sweep.
    const TMixed* mixedAt = &FMixed[run.FirstMixed];
    if (run.Tile == 0 && rows.size() == 2 && mixedAt[0].Count == 2) {
        const std::int32_t left = mixedAt[0].Weights[0].Tile, right = mixedAt[0].Weights[1].Tile;
        const std::size_t leftFirst = std::size_t(run.Begin - FAcross.FileBegin(left)) * FChannels;
        const std::size_t rightFirst = std::size_t(run.Begin - FAcross.FileBegin(right)) * FChannels;
        const std::uint8_t* lines[4] = {rows[0].Lines[left - 1], rows[0].Lines[right - 1], rows[1].Lines[left - 1],
                                        rows[1].Lines[right - 1]};
        // Widened to 64 bits before they are multiplied: two weights at MaxOverlap can reach 2^44
        // together.
        const std::uint64_t upper = rows[0].Weight, lower = rows[1].Weight;
        const std::size_t pixels = std::size_t(run.End - run.Begin);
        for (std::size_t p = 0; p < pixels; ++p) {
            const std::uint64_t leftWeight = mixedAt[p].Weights[0].Weight, rightWeight = mixedAt[p].Weights[1].Weight;
            const std::uint64_t w[4] = {upper * leftWeight, upper * rightWeight, lower * leftWeight,
                                        lower * rightWeight};
            for (std::size_t c = 0; c < FChannels; ++c) {
                const std::size_t l = leftFirst + p * FChannels + c, r = rightFirst + p * FChannels + c;
                const std::uint64_t sum = w[0] * LoadSample<TSample>(lines[0], l) +
                                          w[1] * LoadSample<TSample>(lines[1], r) +
                                          w[2] * LoadSample<TSample>(lines[2], l) +
                                          w[3] * LoadSample<TSample>(lines[3], r);
                StoreSample<TSample>(out, p * FChannels + c, divide(sum));
            }
        }
        return;
    }
    TMixed whole;
    whole.Count = 1;
    whole.Weights[0] = {run.Tile, FUnit};
    // The general form, for three rows or three tiles; each tile's index is worked out anew from
    // its own FileBegin.
    for (std::int64_t x = run.Begin; x < run.End; ++x) {
        const TMixed& mixed = run.Tile > 0 ? whole : FMixed[run.FirstMixed + std::size_t(x - run.Begin)];
        const std::size_t to = std::size_t(x - run.Begin) * FChannels;
        for (std::size_t channel = 0; channel < FChannels; ++channel) {
            std::uint64_t sum = 0;
            for (const TRowLines& row : rows)
                for (std::uint32_t i = 0; i < mixed.Count; ++i) {
                    const TTileWeight& across = mixed.Weights[i];
                    const std::size_t index = std::size_t(x - FAcross.FileBegin(across.Tile)) * FChannels + channel;
                    sum += std::uint64_t(row.Weight) * across.Weight *
                           LoadSample<TSample>(row.Lines[across.Tile - 1], index);
                }
            StoreSample<TSample>(out, to + channel, divide(sum));
        }
    }
}
