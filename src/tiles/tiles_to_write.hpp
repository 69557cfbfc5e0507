#pragma once

#include "core/commit_stamp.hpp"
#include "tiles/tile_format.hpp"
#include "tiles/tile_grid.hpp"

#include <cstdint>
#include <string>
#include <vector>

// What a tiling does with tiles of its names that are there already. A
// tile that still holds its stamp (the source's time, core/commit_stamp.hpp)
// is what Tessaran wrote and is replaced under every rule but KeepExisting;
// one that does not was edited since (or written by a version of Tessaran
// that gave no stamp, or from another version of the source): it is never
// replaced without being asked for.
enum class TEarlierTiles {
    RefuseEdited,  // the tiling writes nothing when a tile was edited
    ReplaceAll,    // edited tiles are replaced too
    KeepEdited,    // every tile is written but the edited ones
    KeepExisting,  // only the missing tiles are written (resuming a stopped tiling)
};

// Which tiles of one tiling are written, decided before any is.
struct TTilesToWrite {
    std::vector<bool> Write;  // by tile, row after row: (row - 1) * Across + column - 1
    std::vector<std::string> Edited;  // the edited tiles' paths, in that order

    bool Writes(const TTileGrid& grid, std::uint64_t column, std::uint64_t row) const
    {
        return Write[std::size_t((row - 1) * grid.Across + column - 1)];
    }
};

// One lstat per tile of `grid` (named from `prefix`, in `format`, of `bits`
// per sample and `channels` samples a pixel: a transparent Photoshop tile
// may be a PSB where an RGB one is a PSD), never a read. A tile of its name
// that is of another kind (a folder) is written, which refuses it as before.
TTilesToWrite DecideTilesToWrite(const std::string& prefix, const TTileGrid& grid, std::uint32_t bits,
                                 TTileFormat format, const TCommitStamp& stamp, TEarlierTiles rule,
                                 std::uint32_t channels = RawChannels);
