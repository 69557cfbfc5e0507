#include "image_readers.hpp"

#include <algorithm>
#include <bit>
#include <gtest/gtest.h>
#include <memory>
#include <tiffio.h>

namespace {

using TTiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

TTiffHandle OpenTiff(const std::string& path)
{
    TTiffHandle tiff(TIFFOpen(path.c_str(), "r"), &TIFFClose);
    if (!tiff) ADD_FAILURE() << "libtiff cannot open " << path;
    return tiff;
}

// libtiff gives 16-bit samples in the machine's order; RAW is little-endian.
void ToLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t bits)
{
    if constexpr (std::endian::native == std::endian::big)
        if (bits == 16)
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// Reads whole strips (the scanline calls of libtiff cannot jump into
// compressed strips) and keeps the rows asked for.
std::vector<std::uint8_t> ReadRows(TIFF* tiff, std::uint32_t first, std::uint32_t count, std::uint32_t bits)
{
    const auto lineBytes = std::size_t(TIFFScanlineSize64(tiff));
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    std::vector<std::uint8_t> strip(std::size_t(TIFFStripSize64(tiff)));
    std::vector<std::uint8_t> rows(lineBytes * count);
    std::uint32_t stripInBuffer = UINT32_MAX;
    for (std::uint32_t row = 0; row < count; ++row) {
        const std::uint32_t stripNumber = TIFFComputeStrip(tiff, first + row, 0);
        if (stripNumber != stripInBuffer &&
            TIFFReadEncodedStrip(tiff, stripNumber, strip.data(), tmsize_t(strip.size())) < 0) {
            ADD_FAILURE() << "libtiff cannot read strip " << stripNumber;
            return {};
        }
        stripInBuffer = stripNumber;
        const std::size_t inStrip = (first + row) % rowsPerStrip;
        std::copy_n(strip.data() + inStrip * lineBytes, lineBytes, rows.data() + row * lineBytes);
    }
    ToLittleEndian(rows, bits);
    return rows;
}

} // namespace

TReadImage ReadTiffImage(const std::string& path, TTiffFacts* facts)
{
    TReadImage image;
    const TTiffHandle tiff = OpenTiff(path);
    if (!tiff) return image;
    std::uint16_t bits = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &image.Width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &image.Height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    image.Bits = bits;
    if (facts) {
        facts->BigTiff = TIFFIsBigTIFF(tiff.get());
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &facts->Compression);
        // Only the compressing codecs know the tag.
        if (facts->Compression != COMPRESSION_NONE)
            TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PREDICTOR, &facts->Predictor);
        TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &facts->Photometric);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &facts->SamplesPerPixel);
        float resolution = 0;
        facts->HasResolution = TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &resolution) != 0;
    }
    image.Raw = ReadRows(tiff.get(), 0, image.Height, image.Bits);
    return image;
}

std::vector<std::uint8_t> ReadTiffRows(const std::string& path, std::uint32_t first, std::uint32_t count)
{
    const TTiffHandle tiff = OpenTiff(path);
    if (!tiff) return {};
    std::uint16_t bits = 0;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    return ReadRows(tiff.get(), first, count, bits);
}
