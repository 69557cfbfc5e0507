#include "preview/overview_size.hpp"

#include <algorithm>

namespace {

// `side` x `longSide` / `longest`, rounded half up; the product of a 32-bit
// image side and a 32-bit long side needs all 64 bits, no more.
std::uint32_t Share(std::uint64_t side, std::uint64_t longest, std::uint32_t longSide)
{
    const std::uint64_t share = (side * longSide + longest / 2) / longest;
    return std::uint32_t(std::max<std::uint64_t>(share, 1));
}

} // namespace

TOverviewSize FitOverviewSize(std::uint64_t imageWidth, std::uint64_t imageHeight, std::uint32_t longSide)
{
    const std::uint64_t longest = std::max(imageWidth, imageHeight);
    if (longest <= longSide) return {std::uint32_t(imageWidth), std::uint32_t(imageHeight)};
    return {Share(imageWidth, longest, longSide), Share(imageHeight, longest, longSide)};
}
