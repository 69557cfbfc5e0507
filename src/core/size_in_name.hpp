#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The size Tessaran writes into the names of its images: "_<width>X<height>"
// (an "x" too), each a decimal number without a sign.
struct TSizeInName {
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
    bool operator==(const TSizeInName&) const = default;
};

// The size at the very end of `stem` (a name without its extension):
// "scan_2000X1000" gives 2000 x 1000; nothing when the stem does not end in
// "_<digits>X<digits>" or a number is too long to be a size.
std::optional<TSizeInName> SizeAtEndOf(const std::string& stem);

// The same for a tile's stem: "scan_500X400_x3y2" gives 500 x 400 (the
// place "_x<column>y<row>" is passed over), "scan_516X408_x3y2_o8" of a
// tile that overlaps its neighbours gives 516 x 408; a region's
// "scan_320X220_at_440_290" gives 320 x 220; any other stem as SizeAtEndOf.
std::optional<TSizeInName> SizeOfImageOrTileStem(const std::string& stem);
