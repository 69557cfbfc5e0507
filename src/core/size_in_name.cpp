#include "core/size_in_name.hpp"

#include <cctype>

namespace {

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Where the decimal number that ends at `end` (one past its last digit)
// begins; `end` itself when no digit precedes it.
std::size_t NumberStart(const std::string& text, std::size_t end)
{
    std::size_t at = end;
    while (at > 0 && IsDigit(text[at - 1])) --at;
    return at;
}

std::optional<std::uint64_t> NumberOf(const std::string& text, std::size_t first, std::size_t end)
{
    // Nineteen digits always fit; no image is that large anyway.
    if (first == end || end - first > 19) return std::nullopt;
    return std::stoull(text.substr(first, end - first));
}

} // namespace

std::optional<TSizeInName> SizeAtEndOf(const std::string& stem)
{
    const std::size_t heightStart = NumberStart(stem, stem.size());
    if (heightStart == stem.size() || heightStart < 3) return std::nullopt;
    if (stem[heightStart - 1] != 'X' && stem[heightStart - 1] != 'x') return std::nullopt;
    const std::size_t widthEnd = heightStart - 1;
    const std::size_t widthStart = NumberStart(stem, widthEnd);
    if (widthStart == widthEnd || widthStart == 0 || stem[widthStart - 1] != '_') return std::nullopt;
    const auto width = NumberOf(stem, widthStart, widthEnd);
    const auto height = NumberOf(stem, heightStart, stem.size());
    if (!width || !height) return std::nullopt;
    return TSizeInName{*width, *height};
}

namespace {

// The size before "_x<column>y<row>" at the end of `stem`; nothing when the
// stem does not end in a tile's place.
std::optional<TSizeInName> SizeBeforePlace(const std::string& stem)
{
    const std::size_t rowStart = NumberStart(stem, stem.size());
    if (rowStart < stem.size() && rowStart >= 1 && stem[rowStart - 1] == 'y') {
        const std::size_t columnStart = NumberStart(stem, rowStart - 1);
        if (columnStart < rowStart - 1 && columnStart >= 2 && stem[columnStart - 1] == 'x' &&
            stem[columnStart - 2] == '_')
            return SizeAtEndOf(stem.substr(0, columnStart - 2));
    }
    return std::nullopt;
}

// The size before "_at_<left>_<top>" at the end of `stem`, as a region's
// name has it; nothing when the stem does not end so.
std::optional<TSizeInName> SizeBeforeRegionPlace(const std::string& stem)
{
    const std::size_t topStart = NumberStart(stem, stem.size());
    if (topStart == stem.size() || topStart < 1 || stem[topStart - 1] != '_') return std::nullopt;
    const std::size_t leftStart = NumberStart(stem, topStart - 1);
    if (leftStart == topStart - 1 || leftStart < 4 || stem.compare(leftStart - 4, 4, "_at_") != 0)
        return std::nullopt;
    return SizeAtEndOf(stem.substr(0, leftStart - 4));
}

} // namespace

std::optional<TSizeInName> SizeOfImageOrTileStem(const std::string& stem)
{
    // "_o<overlap>" after the place: a tile that overlaps its neighbours,
    // whose size is that of its file.
    const std::size_t overlapStart = NumberStart(stem, stem.size());
    if (overlapStart < stem.size() && overlapStart >= 2 && stem[overlapStart - 1] == 'o' &&
        stem[overlapStart - 2] == '_')
        if (const auto size = SizeBeforePlace(stem.substr(0, overlapStart - 2))) return size;
    // "_x<column>y<row>" at the end: a tile, whose own size comes before it.
    if (const auto size = SizeBeforePlace(stem)) return size;
    // "_at_<left>_<top>" at the end: a region, its size before it.
    if (const auto size = SizeBeforeRegionPlace(stem)) return size;
    return SizeAtEndOf(stem);
}
