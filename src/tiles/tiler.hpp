#pragma once

#include "core/block_buffer.hpp"
#include "core/front_end.hpp"
#include "tiles/tile_grid.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


// One tiling run: the accepted KRO image, the checked tile size, and the
// caller's block buffer.
struct TTileJob {
    std::string KroPath;
    std::uint32_t Width = 0;   // from the accepted header, in host order
    std::uint32_t Height = 0;
    std::uint32_t Bits = 8;    // 8 or 16
    std::uint16_t TileWidth = 0;   // 1..65535, as CheckTileSize accepted it
    std::uint16_t TileHeight = 0;
    std::uint8_t* Block = nullptr;  // the KRO file is read through it
    std::size_t BlockSize = 0;      // 8 MiB in the program; a multiple of 8 is used
};

enum class TTileOutcome {
    Completed,   // every tile written (some PSD conversions may have failed)
    Refused,     // nothing written: the run would need too many open files
    Truncated,   // the KRO file ended before the image: the last tiles are short
    ReadFailed,  // the KRO file could not be read
};

struct TTileResult {
    TTileOutcome Outcome = TTileOutcome::Refused;
    TTileGrid Grid;
    // The tile files left on disk, in the order they were finished: the
    // Photoshop file (.psd or .psb) of a converted tile, the RAW file
    // otherwise.
    std::vector<std::string> Files;
    // Tiles meant to become PSD files that stayed RAW files.
    std::uint64_t PsdFailures = 0;

    bool Succeeded() const { return Outcome == TTileOutcome::Completed && PsdFailures == 0; }
};

// Cuts the image into tiles beside the KRO file, reading the KRO file once in
// blocks through job.Block; the tiles of one tile row are written side by
// side, each created when its first pixels are written. After every block
// it shows "Exporting N tiles... (rows left)"; each finished tile is
// turned into a Photoshop file (PSB when a side is above 30000 pixels) when
// the front end's ExportAsPsd() says so at that moment, events and stop
// requests being handled between its blocks of rows. Everything the user
// must know is told through the front end; the result says how the run
// ended.
//
// A file error no one expects (a tile that cannot be created or written) is
// thrown as TFileError after every file was closed: the tiles of the tile
// row in progress are removed, finished tiles stay. A stop request does the
// same and throws TOperationStopped naming the finished tiles kept.
TTileResult SplitIntoTiles(const TTileJob& job, TFrontEnd& frontEnd);
