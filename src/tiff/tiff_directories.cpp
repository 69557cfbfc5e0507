/*
 * Reads the tags that decide how a TIFF directory's pixels come out, moves libtiff between
 * directories, and finds a smaller copy that can stand in for an image. The current directory is
 * state inside the libtiff handle: the tag reader depends on it and the listing moves it. Each
 * directory is described while libtiff is in it, so the pick works on those descriptions alone and
 * needs no file.
 */
#include "tiff/tiff_directories.hpp"

#include <algorithm>
#include <tiffio.h>

namespace {

// A chain or a SubIFD list longer than this is taken as damage.
constexpr std::uint32_t MaxOtherImages = 64;

// `place` is only recorded, not gone to: the caller must have moved libtiff there already. A
// missing size tag leaves 0.
TTiffOtherImage DescribeDirectory(TIFF* tiff, const TTiffDirectoryPlace& place)
{
    TTiffOtherImage image;
    image.Place = place;
    std::uint32_t width = 0, height = 0, subfileType = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfileType);
    image.Width = width;
    image.Height = height;
    // The tag is a set of bits, 1 for reduced and 4 for a mask: 1 and 3 count as reduced here, 5
    // does not.
    image.Reduced = (subfileType & FILETYPE_REDUCEDIMAGE) != 0 && (subfileType & FILETYPE_MASK) == 0;
    const TTiffTags tags = ReadTiffTags(tiff);
    image.Layout = CheckTiffLayout(tags);
    image.CodecThere = TIFFIsCODECConfigured(tags.Compression) != 0;
    return image;
}

bool SameLayout(const TTiffPixelLayout& a, const TTiffPixelLayout& b)
{
    return a.Bits == b.Bits && a.Samples == b.Samples && a.Colours == b.Colours && a.HasAlpha == b.HasAlpha &&
           a.AssociatedAlpha == b.AssociatedAlpha && a.MinIsWhite == b.MinIsWhite;
}

// The two sides scaled alike: smallWidth / width and smallHeight / height
// differ by no more than one pixel of either side allows (1 / width +
// 1 / height), as rounding each side on its own may make them.
bool SameProportions(std::uint64_t width, std::uint64_t height, std::uint64_t smallWidth, std::uint64_t smallHeight)
{
    // Cross-multiplied to stay in whole numbers. For 1001 x 500, a copy of 501 x 250 gives 250500
    // and 250250, 250 apart and within 1501; one of 500 x 300 is 50300 apart and fails.
    const std::uint64_t a = smallWidth * height, b = smallHeight * width;
    return (a > b ? a - b : b - a) <= width + height;
}

} // namespace

TTiffTags ReadTiffTags(TIFF* tiff)
{
    TTiffTags tags;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.BitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.SamplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &tags.SampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.Compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &tags.Orientation);
    if (TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &tags.ExtraSamples, &extra) && tags.ExtraSamples > 0)
        tags.FirstExtraSample = extra[0];
    // A missing tag must not pass for 0, which means white is zero.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &tags.Photometric)) tags.Photometric = 0xFFFF;
    return tags;
}

bool SetTiffDirectory(TIFF* tiff, const TTiffDirectoryPlace& place)
{
    if (place.SubIfdOffset != 0) return TIFFSetSubDirectory(tiff, place.SubIfdOffset) != 0;
    return TIFFCurrentDirectory(tiff) == place.Index || TIFFSetDirectory(tiff, tdir_t(place.Index)) != 0;
}

std::vector<TTiffOtherImage> ListOtherTiffImages(TIFF* tiff)
{
    std::vector<TTiffOtherImage> images;
    if (!TIFFSetDirectory(tiff, 0)) return images;
    // The first image's SubIFDs, noted before libtiff leaves it.
    std::vector<std::uint64_t> subIfds;
    std::uint16_t count = 0;
    std::uint64_t* offsets = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
        subIfds.assign(offsets, offsets + std::min<std::uint32_t>(count, MaxOtherImages));
    // Each read moves libtiff one directory on, so `index` names the one just entered. A directory
    // that cannot be read ends the walk and keeps those found.
    for (std::uint32_t index = 1; index <= MaxOtherImages && TIFFReadDirectory(tiff); ++index)
        images.push_back(DescribeDirectory(tiff, {index, 0}));
    for (const std::uint64_t offset : subIfds)
        if (offset != 0 && TIFFSetSubDirectory(tiff, offset)) images.push_back(DescribeDirectory(tiff, {0, offset}));
    return images;
}

std::optional<TTiffOtherImage> PickReducedImage(const std::vector<TTiffOtherImage>& images,
                                                const TTiffPixelLayout& layout, std::uint64_t width,
                                                std::uint64_t height, std::uint64_t wantedWidth,
                                                std::uint64_t wantedHeight)
{
    std::optional<TTiffOtherImage> best;
    for (const TTiffOtherImage& image : images) {
        if (!image.Reduced || !image.CodecThere || !image.Layout.Refusal.empty() ||
            !SameLayout(image.Layout.Layout, layout))
            continue;
        // The height may stay equal: a 1000 x 1 image can have a 500 x 1 copy.
        if (image.Width >= width || image.Height > height || image.Width < wantedWidth ||
            image.Height < wantedHeight || !SameProportions(width, height, image.Width, image.Height))
            continue;
        if (!best || image.Width < best->Width) best = image;
    }
    return best;
}
