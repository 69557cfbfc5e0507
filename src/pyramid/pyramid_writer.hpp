#pragma once

#include "core/spill_file.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/pyramid_sink.hpp"
#include "pyramid/tile_encoder_pool.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// Makes the tiles of a pyramid from the rows of the whole image, 8-bit RGB
// (or RGBA, as the geometry's Samples say), top to bottom. Each level gathers its rows in short bands (about 1 MiB)
// that go to the worker pool, which encodes the tiles as their rows come;
// a row of a level is shrunk into the next level as soon as its pair is in.
// So what is held is a few bands a level plus the tiles under way (their
// encoders or their pixels, see TTileWay) and the compressed bytes of the
// tiles not yet written, up to HeldTileBytesBudget() in memory and the rest
// in a spill file beside the pyramid: it grows with the width, never with
// the height. The calling thread writes every file into the sink.
class TPyramidWriter {
public:
    // The tiles' paths in the sink begin with `name`; `folder` is where
    // the sink puts them, for messages, and where the spill file goes.
    // The tiles are encoded in `groups` column groups side by side (0: one
    // for each worker of the pool). `outputPath` is the output named when
    // the spill file fails ("": folder + name). Throws TFileError naming it
    // when the spill file cannot be made. With `profile`, every tile
    // embeds it.
    TPyramidWriter(const TPyramidGeometry& geometry, std::string folder, std::string name, TTileSuffix suffix,
                   int quality, TPyramidSink& sink, unsigned groups = 0, const std::string& outputPath = "",
                   TIccProfileRef profile = nullptr);

    // Where the next row of the whole image goes (samples x width bytes); it
    // counts once RowDone() is called. May wait until the pool hands back
    // a band.
    std::uint8_t* NextRow() { return Acquire(0); }
    void RowDone() { RowDone(0); }
    // Writes the tiles encoded so far, without waiting.
    void WriteFinished();
    // After the last row: waits for the remaining tiles and writes them.
    void Finish();
    // After Finish(): what the layout has that was not written ("3 of the
    // 12 tiles at full size were written"), or "" when every tile of every
    // level was.
    std::string MissingTiles() const;

    // The bytes the bands of rows take at most, all levels together.
    std::size_t BandBytes() const;
    // The tiles' bytes that went to the spill file so far.
    std::uint64_t SpilledBytes() const { return FSpill.SpilledBytes(); }

private:
    struct TLevel {
        std::size_t RowBytes = 0;
        std::uint32_t BandRows = 0;  // even, so that pairs of rows to shrink share a band
        bool SharedRowsTogether = false;  // a band begins before each tile row (TLevelBands)
        std::size_t MostBands = 0;
        std::vector<std::unique_ptr<std::uint8_t[]>> Buffers;
        std::vector<std::uint8_t*> Free;
        std::uint8_t* Band = nullptr;  // the band being filled
        std::uint32_t BandStart = 0;   // its first row
        std::uint32_t Rows = 0;        // rows in
    };

    std::uint8_t* Acquire(std::uint32_t level);
    void RowDone(std::uint32_t level);
    void Take(bool wait);
    TTileEncoderPool::TDone TakeFromPool(bool wait);

    const TPyramidGeometry& FGeometry;
    std::string FFolder;
    std::string FName;
    TTileSuffix FSuffix;
    TPyramidSink& FSink;
    std::vector<TLevel> FLevels;
    std::vector<std::uint64_t> FTilesDone;  // by level, the IIIF tiles named alike counted each time
    std::unordered_set<std::string> FOnePixelTiles;  // IIIF: the same file may come from two scales
    TSpillFile FSpill;
    // Last, so that its tasks end before the bands and the spill file go.
    TTileEncoderPool FPool;
};
