#pragma once

#include "core/icc_profile.hpp"
#include "core/spill_file.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// How hard the encoder works. Both use libpng's adaptive filters.
enum class TPngCompression {
    // zlib level 6, libpng's default: for files served many times (pyramid
    // tiles).
    Default,
    // zlib's run-length strategy: 5 to 10 times faster than Default; about
    // the same size on photographs, up to twice the size on smooth
    // synthetic pictures. For files made for one look (previews,
    // thumbnails), where the encoding would otherwise take longer than
    // reading the image.
    RunLength,
};

// Encodes 8-bit pixels into a PNG held in memory: `channels` samples a pixel
// (3 RGB, 4 RGBA), rows `rowBytes` apart. Throws std::runtime_error when
// libpng refuses the image (a zero side), std::bad_alloc when memory runs
// out (never through libpng: its errors come back by longjmp).
std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    std::size_t rowBytes, int channels,
                                    TPngCompression compression = TPngCompression::Default);


// The same, encoded as the rows come, top to bottom, so that a picture made
// a row at a time is compressed while its next rows are made. zlib's window
// of 2^windowBits bytes (9 to 15) sets what the encoder holds: about 4
// times the window, plus 4 rows; smaller windows find fewer repeats. The
// file grows in `out` (in memory, or in its spill file past the budget; the
// spill file's TFileError comes through when it cannot take the bytes).
// With `profile`, the file embeds it (iCCP).
class TPngRowEncoder {
public:
    TPngRowEncoder(std::uint32_t width, std::uint32_t height, int channels,
                   TPngCompression compression = TPngCompression::Default, int windowBits = 15,
                   TSpillBytes out = {}, const TIccProfile* profile = nullptr);
    ~TPngRowEncoder();
    TPngRowEncoder(const TPngRowEncoder&) = delete;
    TPngRowEncoder& operator=(const TPngRowEncoder&) = delete;

    // The next row: width x channels bytes.
    void AddRow(const std::uint8_t* row);
    // After the last row: the whole file. Throws std::runtime_error when rows
    // are missing.
    std::vector<std::uint8_t> Finish();
    // The same, left where it grew.
    TSpillBytes FinishBytes();

private:
    struct TState;
    std::unique_ptr<TState> F;
};
