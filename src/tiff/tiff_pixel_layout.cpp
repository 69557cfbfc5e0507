/*
 * Decides from an image's tags whether its pixels can be converted, and turns accepted pixels into
 * RAW rows. CheckTiffLayout tests sample type, photometric, sample count and orientation in that
 * order and stops at the first one it can't accept, so a non-empty Refusal comes with a layout
 * that is only partly filled in. TiffToRawPixels relies on those tests and repeats none of them,
 * so it must be given only a layout whose check passed. The functions share no state.
 */
#include "tiff/tiff_pixel_layout.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tiffio.h>

namespace {

// Builds a noun phrase for Refusal: signed 16-bit data gives "16-bit signed integer samples",
// unsigned 4-bit data "4-bit samples".
std::string SampleKind(const TTiffTags& tags)
{
    const std::string bits = std::to_string(tags.BitsPerSample) + "-bit ";
    switch (tags.SampleFormat) {
    case SAMPLEFORMAT_IEEEFP: return bits + "floating-point samples";
    case SAMPLEFORMAT_INT: return bits + "signed integer samples";
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP: return bits + "complex samples";
    default: break;
    }
    if (tags.BitsPerSample == 1) return "1-bit (black and white) samples";
    return bits + (tags.BitsPerSample == 32 ? "integer samples" : "samples");
}

// YCbCr gets here only without JPEG compression, because CheckTiffLayout accepts the JPEG case
// before calling this.
std::string ColourKind(std::uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_SEPARATED: return "CMYK (separated) colours";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "Lab colours";
    case PHOTOMETRIC_PALETTE: return "palette colours";
    case PHOTOMETRIC_YCBCR: return "YCbCr colours without JPEG compression";
    case PHOTOMETRIC_MASK: return "a transparency mask";
    default: return "colours of photometric interpretation " + std::to_string(photometric);
    }
}

// Copies the two bytes with memcpy because `at` need not be aligned for a 16-bit load; the value
// is read in the machine's order.
std::uint16_t ReadSample(const std::uint8_t* at, std::uint32_t bits)
{
    if (bits == 8) return *at;
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

// Writes the low byte first whatever the machine's order: 0x1234 becomes 34 12.
void WriteSample(std::uint8_t* at, std::uint16_t value, std::uint32_t bits)
{
    if (bits == 8) {
        *at = std::uint8_t(value);
        return;
    }
    at[0] = std::uint8_t(value & 0xFF);
    at[1] = std::uint8_t(value >> 8);
}

} // namespace

TTiffLayoutCheck CheckTiffLayout(const TTiffTags& tags)
{
    TTiffLayoutCheck check;
    TTiffPixelLayout& layout = check.Layout;
    // The bits first: a floating-point CMYK file is refused for its floats.
    const bool unsignedSamples = tags.SampleFormat == SAMPLEFORMAT_UINT || tags.SampleFormat == SAMPLEFORMAT_VOID;
    if (!unsignedSamples || (tags.BitsPerSample != 8 && tags.BitsPerSample != 16)) {
        check.Refusal = SampleKind(tags);
        return check;
    }
    layout.Bits = tags.BitsPerSample;
    layout.Samples = tags.SamplesPerPixel;
    // YCbCr counts as three RGB colours only under JPEG, where the decoded strips already hold
    // RGB; nothing below converts YCbCr.
    const bool jpegYcbcr = tags.Photometric == PHOTOMETRIC_YCBCR && tags.Compression == COMPRESSION_JPEG;
    if (tags.Photometric == PHOTOMETRIC_RGB || jpegYcbcr) {
        layout.Colours = 3;
    } else if (tags.Photometric == PHOTOMETRIC_MINISBLACK || tags.Photometric == PHOTOMETRIC_MINISWHITE) {
        layout.Colours = 1;
        layout.MinIsWhite = tags.Photometric == PHOTOMETRIC_MINISWHITE;
    } else {
        check.Refusal = ColourKind(tags.Photometric);
        return check;
    }
    // The conversion reads samples 0 to 2 of an RGB pixel, so with fewer it would run into the
    // next pixel, or past the buffer at the last one.
    if (layout.Samples < layout.Colours) {
        check.Refusal = "RGB colours in " + std::to_string(layout.Samples) + " samples per pixel";
        return check;
    }
    if (tags.Orientation != ORIENTATION_TOPLEFT) {
        check.Refusal = "rows in orientation " + std::to_string(tags.Orientation) + " (not top down, left to right)";
        return check;
    }
    // An extra sample of another meaning is no opacity: it is dropped.
    layout.HasAlpha = layout.Samples > layout.Colours && tags.ExtraSamples > 0 &&
                      (tags.FirstExtraSample == EXTRASAMPLE_ASSOCALPHA ||
                       tags.FirstExtraSample == EXTRASAMPLE_UNASSALPHA);
    layout.AssociatedAlpha = layout.HasAlpha && tags.FirstExtraSample == EXTRASAMPLE_ASSOCALPHA;
    return check;
}

std::size_t TiffToRawPixels(const TTiffPixelLayout& layout, const std::uint8_t* stored, std::size_t pixels,
                            bool keepAlpha, std::uint8_t* raw)
{
    // RGB without extra samples is the RAW layout already (16-bit samples
    // in the machine's order, least significant byte first here).
    if (layout.Samples == 3 && layout.Colours == 3 && !keepAlpha && std::endian::native == std::endian::little) {
        // memmove lets `raw` and `stored` overlap. The loop below gives no such freedom: grey
        // widened to RGB in place would overwrite pixels not yet read.
        const std::size_t bytes = pixels * layout.PixelBytes();
        std::memmove(raw, stored, bytes);
        return bytes;
    }
    const std::uint32_t bits = layout.Bits;
    const std::size_t sampleBytes = layout.SampleBytes();
    const std::size_t inBytes = layout.PixelBytes();
    const std::uint32_t outSamples = keepAlpha ? 4 : 3;
    const std::size_t outBytes = outSamples * sampleBytes;
    const std::uint32_t full = bits == 16 ? 0xFFFF : 0xFF;
    // The two pointers advance by different widths, which is what drops extra samples: with five
    // 8-bit samples and no kept alpha, `stored` moves 5 bytes and `raw` 3.
    for (std::size_t p = 0; p < pixels; ++p, stored += inBytes, raw += outBytes) {
        std::uint32_t colour[3];
        for (std::uint32_t c = 0; c < 3; ++c)
            colour[c] = ReadSample(stored + (layout.Colours == 1 ? 0 : c) * sampleBytes, bits);
        if (layout.MinIsWhite)
            for (std::uint32_t& value : colour) value = full - value;
        // Without an opacity sample the pixel counts as fully opaque. Opacity follows the colours
        // directly, at index 1 for grey and 3 for RGB, and is not inverted for MinIsWhite.
        std::uint32_t alpha = full;
        if (layout.HasAlpha) alpha = ReadSample(stored + layout.Colours * sampleBytes, bits);
        // Kept opacity is unassociated: associated colours are divided by
        // it (rounded; none where it is 0). Dropped, the stored colours are
        // the picture over black, as they stand.
        if (keepAlpha && layout.AssociatedAlpha)
            for (std::uint32_t& value : colour)
                value = alpha == 0 ? 0 : std::min(full, (value * full + alpha / 2) / alpha);
        for (std::uint32_t c = 0; c < 3; ++c) WriteSample(raw + c * sampleBytes, std::uint16_t(colour[c]), bits);
        if (keepAlpha) WriteSample(raw + 3 * sampleBytes, std::uint16_t(alpha), bits);
    }
    return pixels * outBytes;
}
