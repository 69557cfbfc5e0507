#pragma once

#include "tiff/tiff_pixel_layout.hpp"

#include <cstdint>
#include <optional>
#include <vector>

typedef struct tiff TIFF;

// Which image of a TIFF file is read: the `Index`-th directory of the
// file's chain, or, when `SubIfdOffset` is not 0, the directory at that
// offset that the first image lists among its SubIFDs.
struct TTiffDirectoryPlace {
    std::uint32_t Index = 0;
    std::uint64_t SubIfdOffset = 0;
};

// The tags of the directory libtiff is in that decide how its pixels come
// out (CheckTiffLayout).
TTiffTags ReadTiffTags(TIFF* tiff);

// Moves libtiff to the directory at `place`; false when it is not there.
bool SetTiffDirectory(TIFF* tiff, const TTiffDirectoryPlace& place);

// An image of the file besides the first: a smaller copy of the picture
// when Reduced is set (NewSubfileType says reduced resolution, and not a
// mask).
struct TTiffOtherImage {
    TTiffDirectoryPlace Place;
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
    bool Reduced = false;
    TTiffLayoutCheck Layout;
    bool CodecThere = false;  // libtiff here undoes its compression
};

// The images that follow the first in the file's chain, then the first's
// SubIFDs (as pyramidal TIFFs hold their smaller levels), at most a few
// dozen of each. Leaves libtiff in some directory other than the first.
std::vector<TTiffOtherImage> ListOtherTiffImages(TIFF* tiff);

// Of `images`, the smallest reduced copy of a `width` x `height` image of
// `layout` that still has at least `wantedWidth` x `wantedHeight` pixels:
// read the same way (the same samples and colours, a codec there), and of
// the image's proportions (both sides scaled alike, within a pixel).
// Nothing when none is.
std::optional<TTiffOtherImage> PickReducedImage(const std::vector<TTiffOtherImage>& images,
                                                const TTiffPixelLayout& layout, std::uint64_t width,
                                                std::uint64_t height, std::uint64_t wantedWidth,
                                                std::uint64_t wantedHeight);
