#pragma once

#include "core/block_buffer.hpp"
#include "core/front_end.hpp"
#include "core/icc_profile.hpp"
#include "tiles/tile_format.hpp"
#include "tiles/tile_grid.hpp"
#include "tiles/tiles_to_write.hpp"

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
    // Read each time a tile is finished: a front end may change it while the
    // run hands it control (the window does when "Raw"/"Psd" is switched),
    // and the tiles finished afterwards take the new format.
    TTileFormat Format = TTileFormat::Raw;
    // With Format Psd: every tile is a Photoshop file that keeps the
    // picture's fourth sample as its transparency (a transparent layer and
    // the merged image, uncompressed, written as the rows come), whatever
    // Format says later: a RAW tile cannot hold it. The picture must have a
    // fourth sample.
    bool Alpha = false;
    // Where the tiles go, under the same names; "" puts them beside the KRO
    // file.
    std::string OutputFolder = {};
    // The kind of picture at KroPath (TImageSource::Kind): a KRO file is read
    // as its accepted sizes above say; another is opened by its content and
    // must have those sizes.
    std::string Kind = "KRO";
    // Pixels each tile takes of its neighbours' parts on every side that
    // has one: less than the tile's width and height.
    std::uint16_t Overlap = 0;
    // The colour profile Photoshop tiles carry (RAW tiles carry none): by
    // default the picture's own.
    TProfileChoice Profile = {};
    // What becomes of tiles of these names that are there already: each
    // tile written takes the source's time, which tells an edited one.
    TEarlierTiles EarlierTiles = TEarlierTiles::RefuseEdited;
};

struct TTileResult {
    TTileGrid Grid;
    // The tile files written, in the order they were finished: the
    // exported file (.psd or .psb) of a converted tile, the RAW file
    // otherwise.
    std::vector<std::string> Files;
};

// Cuts the image into tiles beside the KRO file, reading the KRO file once in
// blocks through job.Block (with an overlap, the rows a tile row shares with
// the next one are read again for it, so only one tile row's files are
// open and memory does not grow with the overlap); the tiles of one tile row are written side by
// side, each created when its first pixels are written. After every block
// it shows "Exporting N tiles... (rows left)"; each finished tile is
// exported as job.Format says at that moment, events and stop requests
// being handled between its blocks of rows.
//
// Failures are thrown as TOperationError once every file was closed, the
// status line saying how the run ended: too many tile columns (nothing
// written), a KRO file that cannot be read ("Read file error!") or a tile
// that cannot be created or written (the tiles of the tile row in progress
// removed, finished tiles kept), a KRO file cut short (the finished tiles
// kept, the incomplete ones of the tile row in progress removed), tiles
// whose export failed (kept as RAW). Kept names
// the tiles left. Before anything is written, the tiles of its names that
// are there already are looked at (tiles_to_write.hpp): under RefuseEdited,
// edited ones make it throw TChangedOutputsError naming them, nothing
// written. A stop request removes the tiles of the tile row in
// progress and throws TOperationStopped naming the finished tiles kept.
TTileResult SplitIntoTiles(const TTileJob& job, TFrontEnd& frontEnd);
