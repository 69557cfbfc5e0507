#pragma once

#include "core/block_buffer.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/pyramid_sink.hpp"
#include "pyramid/tile_encoder_pool.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// Makes the tiles of a pyramid from the rows of the whole image, 8-bit RGB,
// top to bottom. Each level keeps a ring of rows: one tile row with its
// overlap, plus room for the next rows while the tiles before are being
// encoded, so the memory grows with the width, the tile size and the
// levels, never with the height. A row of a level is shrunk into the next
// level as soon as its pair is in. The worker threads encode the tiles; the
// calling thread writes every file into the sink.
class TPyramidWriter {
public:
    // The tiles' paths in the sink begin with `name`; `folder` is where
    // the sink puts them, for messages.
    TPyramidWriter(const TPyramidGeometry& geometry, std::string folder, std::string name, TTileSuffix suffix,
                   int quality, TPyramidSink& sink);

    // Where the next row of the whole image goes (3 x width bytes); it
    // counts once RowDone() is called. May wait until the tiles that use
    // the ring's oldest rows are encoded and written.
    std::uint8_t* NextRow() { return Acquire(0, FLevels[0].Rows); }
    void RowDone() { RowDone(0); }
    // Writes the tiles encoded so far, without waiting.
    void WriteFinished();
    // After the last row: waits for the remaining tiles and writes them.
    void Finish();

    // The bytes of memory the rings take.
    std::size_t RingBytes() const;

private:
    struct TBand {
        std::uint32_t Start = 0;      // its first row
        std::uint32_t TilesLeft = 0;  // tiles not yet written
    };
    struct TLevel {
        std::size_t RowBytes = 0;
        std::uint32_t RingRows = 0;
        TBlockBuffer Ring;
        std::uint32_t Rows = 0;       // rows in
        std::uint32_t NextBand = 0;   // the next tile row to hand to the encoders
        std::uint32_t FirstBand = 0;  // the tile row of Bands.front()
        std::deque<TBand> Bands;      // handed over, oldest first
    };

    std::uint8_t* Acquire(std::uint32_t level, std::uint32_t row);
    void RowDone(std::uint32_t level);
    void SubmitBand(std::uint32_t level);
    void Write(std::vector<TEncodedTile> tiles);

    const TPyramidGeometry& FGeometry;
    std::string FFolder;
    std::string FName;
    TTileSuffix FSuffix;
    TPyramidSink& FSink;
    std::vector<TLevel> FLevels;
    std::unordered_set<std::string> FOnePixelTiles;  // IIIF: the same file may come from two scales
    // Last, so that its threads stop before the rings go.
    TTileEncoderPool FPool;
};
