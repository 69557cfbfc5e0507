/*
 * Finds the levels of a IIIF pyramid held in one tile and gives that tile its whole-image names.
 * Both functions share one test, so the sizes listed and the paths written agree; other layouts
 * get an empty result.
 */
#include "pyramid/iiif_full_images.hpp"

namespace {

bool IsWholeLevel(const TPyramidGeometry& geometry, std::uint32_t level)
{
    return geometry.Columns(level) == 1 && geometry.Rows(level) == 1;
}

} // namespace

std::vector<TIiifSize> IiifFullImageSizes(const TPyramidGeometry& geometry)
{
    std::vector<TIiifSize> sizes;
    if (geometry.Layout() != TPyramidLayout::Iiif) return sizes;
    // Higher level numbers are smaller images, so counting down gives the smallest first. Testing
    // before the decrement lets level 0 in without wrapping the unsigned counter.
    for (std::uint32_t level = geometry.Levels(); level-- > 0;)
        if (IsWholeLevel(geometry, level)) sizes.push_back({geometry.Width(level), geometry.Height(level)});
    return sizes;
}

std::vector<std::string> IiifFullImagePaths(const TPyramidGeometry& geometry, const std::string& name,
                                            std::uint32_t level, std::uint32_t column, std::uint32_t row,
                                            TTileSuffix suffix)
{
    if (geometry.Layout() != TPyramidLayout::Iiif || !IsWholeLevel(geometry, level) || column != 0 || row != 0)
        return {};
    const std::string image = std::string("/0/default.") + SuffixText(suffix);
    std::vector<std::string> paths{name + "/full/" + std::to_string(geometry.Width(level)) + "," +
                                   std::to_string(geometry.Height(level)) + image};
    if (level == 0) paths.push_back(name + "/full/max" + image);
    return paths;
}
