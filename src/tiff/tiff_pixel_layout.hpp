#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How the pixels of a TIFF image come out of libtiff, once its strips or
// tiles are decoded and its planes (if separate) interleaved: `Samples`
// samples per pixel of 8 or 16 bits, 16-bit ones in the machine's order.
struct TTiffPixelLayout {
    std::uint32_t Bits = 8;
    std::uint32_t Samples = 3;  // all the file's samples, extra ones included
    std::uint32_t Colours = 3;  // 1 (grey, given as R = G = B) or 3 (RGB)
    bool HasAlpha = false;      // the first extra sample is opacity
    bool AssociatedAlpha = false;  // the colours are multiplied by it
    bool MinIsWhite = false;       // grey samples count from white

    std::size_t SampleBytes() const { return Bits / 8; }
    std::size_t PixelBytes() const { return Samples * SampleBytes(); }
};

// Reads the layout from the facts of the file's first image (TIFF tags), or
// says what the image holds that Tessaran does not read, as the end of the
// sentence "\"scan.tif\" holds ...": "32-bit floating-point samples". The
// result's Refusal is empty when the image is read.
struct TTiffLayoutCheck {
    TTiffPixelLayout Layout;
    std::string Refusal;
};

struct TTiffTags {
    std::uint16_t BitsPerSample = 1;
    std::uint16_t SamplesPerPixel = 1;
    std::uint16_t SampleFormat = 1;
    std::uint16_t Photometric = 0;
    std::uint16_t Compression = 1;
    std::uint16_t Orientation = 1;
    std::uint16_t ExtraSamples = 0;
    std::uint16_t FirstExtraSample = 0;  // EXTRASAMPLE_... of the first extra one
};

TTiffLayoutCheck CheckTiffLayout(const TTiffTags& tags);

// Converts `pixels` pixels of `layout` into the RAW layout at `raw`: RGB
// (grey repeated), 16-bit samples least significant byte first, and with
// `keepAlpha` a fourth sample of unassociated opacity (fully opaque when
// the file has none; associated colours are divided by their opacity).
// Returns the bytes written.
std::size_t TiffToRawPixels(const TTiffPixelLayout& layout, const std::uint8_t* stored, std::size_t pixels,
                            bool keepAlpha, std::uint8_t* raw);
