/*
 * Decodes TIFF and PNG files into plain rows of samples, so that tests can compare pictures byte
 * by byte. TIFFs go through libtiff: a file is opened, its tags are read, and the wanted rows are
 * copied out of whole decoded strips. PNGs go through ImageMagick's programs, which first report
 * the format and then write raw RGB. Problems are recorded as non-fatal test failures and the
 * caller still gets a result, often an empty one, so it has to cope with missing pixels.
 */
#include "image_readers.hpp"

#include "run_program.hpp"
#include "test_files.hpp"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <tiffio.h>

namespace {

using TTiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// Returns an empty handle after recording the failure, so callers must test it before use.
TTiffHandle OpenTiff(const std::string& path)
{
    TTiffHandle tiff(TIFFOpen(path.c_str(), "r"), &TIFFClose);
    if (!tiff) ADD_FAILURE() << "libtiff cannot open " << path;
    return tiff;
}

// libtiff gives 16-bit samples in the machine's order; RAW is little-endian.
void ToLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t bits)
{
    // On a little-endian machine this compiles to nothing. On a big-endian one the sample 0x1234,
    // held as 12 34, becomes 34 12.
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
    // Without the tag the default is the largest 32-bit number: the whole picture is one strip,
    // and the modulo below leaves the row number unchanged.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    std::vector<std::uint8_t> strip(std::size_t(TIFFStripSize64(tiff)));
    std::vector<std::uint8_t> rows(lineBytes * count);
    // Marks that no strip has been decoded yet.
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
    // libtiff writes this tag through an untyped pointer as 16 bits, so it needs a variable of
    // exactly that width before it is copied to the image.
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
        // The plain call, not the defaulted one, returns 0 when the tag is absent; the value
        // itself is not used.
        facts->HasResolution = TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &resolution) != 0;
    }
    image.Raw = ReadRows(tiff.get(), 0, image.Height, image.Bits);
    return image;
}

// Decodes only the strips that hold the wanted rows, so a part of a large file can be checked
// without loading it all. The range must lie within the picture.
std::vector<std::uint8_t> ReadTiffRows(const std::string& path, std::uint32_t first, std::uint32_t count)
{
    const TTiffHandle tiff = OpenTiff(path);
    if (!tiff) return {};
    std::uint16_t bits = 0;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    return ReadRows(tiff.get(), first, count, bits);
}

TReadImage ReadPngImage(const std::string& path)
{
    TReadImage image;
    // ImageMagick reads "%", "[...]" and "*" in a name as its own syntax:
    // it is given a copy under a plain name.
    TTempDir dir;
    const std::string plain = dir / "image.png";
    std::filesystem::copy_file(path, plain);
    // Prints one line such as "PNG 250 120 8 2"; the last two are the bit depth and colour type
    // stored in the file, where 2 means RGB without a palette or alpha.
    const TProgramRun facts = RunProgram(
        "/usr/bin/identify",
        {"-format", "%m %w %h %[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig]", plain});
    std::istringstream words(facts.Out);
    std::string format;
    unsigned depth = 0, colourType = 0;
    words >> format >> image.Width >> image.Height >> depth >> colourType;
    if (facts.ExitCode != 0 || format != "PNG" || depth != 8 || colourType != 2) {
        ADD_FAILURE() << "ImageMagick does not see an 8-bit RGB PNG in " << path << ": " << facts.Out << facts.Err;
        return {};
    }
    image.Bits = 8;
    const std::string rgb = dir / "image.rgb";
    const TProgramRun pixels = RunProgram("/usr/bin/convert", {plain, "-depth", "8", "rgb:" + rgb});
    if (pixels.ExitCode != 0) {
        ADD_FAILURE() << "ImageMagick cannot convert " << path << ": " << pixels.Err;
        return {};
    }
    image.Raw = ReadAll(rgb);
    // Three bytes per pixel: 250 x 120 must give 90000. A wrong size is recorded, but the image is
    // still returned.
    if (image.Raw.size() != std::size_t(image.Width) * image.Height * 3)
        ADD_FAILURE() << "ImageMagick gave " << image.Raw.size() << " bytes for " << image.Width << " x "
                      << image.Height << " pixels of " << path;
    return image;
}
