#include "merge/overlap_axis.hpp"

#include <algorithm>

TOverlapAxisFromSizes OverlapAxisFromSizes(std::int32_t count, std::int64_t firstSize, std::int64_t lastSize,
                                           std::int64_t overlap)
{
    TOverlapAxisFromSizes result;
    TOverlapAxis& axis = result.Axis;
    axis.Count = count;
    axis.Overlap = overlap;
    if (count == 1) {
        axis.Core = axis.LastCore = firstSize;
        return result;
    }
    // The last tile has a margin on its first side only; the first tile
    // has one on its other side, narrower when the last core is.
    axis.LastCore = lastSize - overlap;
    const std::int64_t firstMargin = count > 2 ? overlap : std::min(overlap, axis.LastCore);
    axis.Core = firstSize - firstMargin;
    if (axis.LastCore < 1 || axis.LastCore > axis.Core)
        result.Fault = "an overlap of " + std::to_string(overlap) + " pixels leaves no tile size that gives files of " +
                       std::to_string(firstSize) + " and " + std::to_string(lastSize) + " pixels";
    return result;
}

std::uint32_t WeightUnit(const TOverlapAxis& axis)
{
    return std::uint32_t(std::max<std::int64_t>(1, 4 * axis.Overlap));
}

namespace {

// The ramp of boundary j at `at`: the share of the tiles after it, from 0
// before its band to the unit after it; the unit before the first tile and
// 0 after the last, so that tile k's weight is Ramp(k - 1) - Ramp(k).
std::int64_t Ramp(const TOverlapAxis& axis, TSeams seams, std::int32_t j, std::int64_t at)
{
    const std::int64_t unit = WeightUnit(axis);
    if (j <= 0) return unit;
    if (j >= axis.Count) return 0;
    const std::int64_t boundary = j * axis.Core;
    if (seams == TSeams::Cut || axis.Overlap == 0) return at >= boundary ? unit : 0;
    return std::clamp<std::int64_t>(2 * (at - boundary + axis.Overlap) + 1, 0, unit);
}

} // namespace

std::vector<TTileWeight> WeightsAt(const TOverlapAxis& axis, TSeams seams, std::int64_t at)
{
    std::vector<TTileWeight> weights;
    // Only tiles whose files hold `at` can weigh anything there.
    const std::int32_t own = std::int32_t(std::min<std::int64_t>(axis.Count, at / std::max<std::int64_t>(1, axis.Core) + 1));
    for (std::int32_t k = std::max(1, own - 2); k <= std::min(axis.Count, own + 2); ++k) {
        const std::int64_t weight = Ramp(axis, seams, k - 1, at) - Ramp(axis, seams, k, at);
        if (weight > 0) weights.push_back({k, std::uint32_t(weight)});
    }
    return weights;
}
