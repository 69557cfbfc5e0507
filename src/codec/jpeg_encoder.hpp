#pragma once

#include "core/icc_profile.hpp"
#include "core/spill_file.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// A baseline JPEG of 8-bit RGB rows, encoded as the rows come, so a tile
// can be compressed while the rows below it are still being read: libjpeg
// keeps only the few rows one block row needs. `quality` 1 to 100, chroma
// halved both ways below 90 and kept whole from 90 on, the accurate integer
// transform. The file grows in `out` (in memory, or in its spill file past
// the budget). Throws std::runtime_error when libjpeg refuses the image (a
// zero side) or rows beyond its height come, std::bad_alloc when memory
// runs out, the spill file's TFileError when it cannot take the bytes
// (never through libjpeg: its errors come back by longjmp). With `profile`,
// the file embeds it in APP2 markers.
class TJpegRowEncoder {
public:
    TJpegRowEncoder(std::uint32_t width, std::uint32_t height, int quality, TSpillBytes out = {},
                    const TIccProfile* profile = nullptr);
    ~TJpegRowEncoder();
    TJpegRowEncoder(const TJpegRowEncoder&) = delete;
    TJpegRowEncoder& operator=(const TJpegRowEncoder&) = delete;

    // The next `count` rows, each `width` pixels; the rows may lie anywhere.
    void AddRows(const std::uint8_t* const* rows, std::uint32_t count);
    // After the last row: the whole file.
    TSpillBytes Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// The same for a whole image at once. `rows` holds `height` pointers to
// rows of `width` pixels.
TSpillBytes EncodeJpeg(const std::uint8_t* const* rows, std::uint32_t width, std::uint32_t height, int quality,
                       TSpillBytes out = {}, const TIccProfile* profile = nullptr);
