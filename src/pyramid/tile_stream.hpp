#pragma once

#include "core/icc_profile.hpp"
#include "core/spill_file.hpp"
#include "output/pyramid_options.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One tile being encoded as its rows come, top to bottom, 8-bit RGB (or
// RGBA: `samples` 4, PNG and WebP only): JPEG
// compressed row by row, PNG row by row with a compressor window of
// 2^pngWindowBits bytes (see TTileWay for when a tile streams). WebP tiles
// never stream: libwebp takes one block (EncodeTile). The tiles' bytes are
// held in memory, or in `spill` once the tiles together pass its budget
// (nullptr: in memory). With a profile, every tile embeds it.
class TTileStream {
public:
    virtual ~TTileStream() = default;
    // The next `count` rows, each the tile's width; they may lie anywhere.
    virtual void AddRows(const std::uint8_t* const* rows, std::uint32_t count) = 0;
    // After the last row: the tile's file. Throws std::runtime_error when
    // the encoder refuses the tile, the spill file's TFileError when it
    // cannot take the bytes.
    virtual TSpillBytes Finish() = 0;
};

// Throws std::invalid_argument for WebP.
std::unique_ptr<TTileStream> StartTileStream(TTileSuffix suffix, int quality, std::uint32_t width,
                                             std::uint32_t height, int pngWindowBits = 15,
                                             TSpillFile* spill = nullptr, std::uint32_t samples = 3,
                                             const TIccProfile* profile = nullptr);

// A gathered tile's file, its rows `rowBytes` apart.
TSpillBytes EncodeTile(TTileSuffix suffix, int quality, const std::uint8_t* pixels, std::uint32_t width,
                       std::uint32_t height, std::size_t rowBytes, TSpillFile* spill = nullptr,
                       std::uint32_t samples = 3,
                       const TIccProfile* profile = nullptr);
