#pragma once

#include "pyramid/pyramid_options.hpp"

#include <cstdint>
#include <memory>
#include <vector>

// One tile being encoded as its rows come, top to bottom, 8-bit RGB. JPEG
// tiles are compressed row by row and hold little more than their
// compressed bytes; PNG and WebP tiles gather their pixels and are encoded
// whole at the end (a PNG stream's compressor state is as large as the
// tile, and the WebP encoder takes one block).
class TTileStream {
public:
    virtual ~TTileStream() = default;
    // The next `count` rows, each the tile's width; they may lie anywhere.
    virtual void AddRows(const std::uint8_t* const* rows, std::uint32_t count) = 0;
    // After the last row: the tile's file. Throws std::runtime_error when
    // the encoder refuses the tile.
    virtual std::vector<std::uint8_t> Finish() = 0;
};

std::unique_ptr<TTileStream> StartTileStream(TTileSuffix suffix, int quality, std::uint32_t width,
                                             std::uint32_t height);
