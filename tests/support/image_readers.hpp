#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A whole image as another program's reader sees it, its pixels brought to
// the RAW layout (interleaved RGB, 16-bit samples little-endian) for
// comparison with what the engine was given.
struct TReadImage {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Bits = 0;
    std::vector<std::uint8_t> Raw;
};

// Through libtiff's own reader. `bigTiff` and `compression` tell how the
// file is made. Fails the running test on anything odd.
struct TTiffFacts {
    bool BigTiff = false;
    std::uint16_t Compression = 0;
    std::uint16_t Predictor = 1;
    std::uint16_t Photometric = 0;
    std::uint16_t SamplesPerPixel = 0;
    bool HasResolution = false;
};
TReadImage ReadTiffImage(const std::string& path, TTiffFacts* facts = nullptr);

// Just rows `first` to `first + count - 1`: only their strips are read, so
// a huge file costs little to test.
std::vector<std::uint8_t> ReadTiffRows(const std::string& path, std::uint32_t first, std::uint32_t count);

// A PNG through ImageMagick (identify and convert): its size, and its pixels
// as 8-bit RGB. Fails the running test unless the file is a PNG of 8-bit
// RGB samples as stored (colour type 2, no alpha, no palette).
TReadImage ReadPngImage(const std::string& path);
