#pragma once

#include "core/file_io.hpp"
#include "core/front_end.hpp"
#include "core/image_shape.hpp"
#include "psd/psd_writer.hpp"

#include <cstdint>
#include <functional>
#include <string>

// The formats tiles are written in. Every tile is first written as a RAW
// file under its hidden name; a RAW tile then takes its name, a tile of
// another format is exported from the hidden file, which then goes: an
// earlier RAW tile of the same place (perhaps edited) is never replaced by
// a tiling that writes another format. A new format is one more case
// here and in TTileExporter::Export.
enum class TTileFormat {
    Raw,  // NAME_WxH_xCyR.raw as it is
    Psd,  // a Photoshop file with RLE compression: .psd, or .psb above 30000 pixels a side
};

// A finished RAW tile: its path without the extension, its place (counted
// from 1) and its shape.
struct TFinishedTile {
    std::string Stem;
    std::uint64_t Column = 0;
    std::uint64_t Row = 0;
    TImageShape Shape;
};

// What became of one tile's export.
struct TTileExport {
    std::string FileName;  // the tile file left on disk: the export, or the RAW tile when it failed
    std::string Problem;   // why the export failed; empty when it did not
};

// Turns finished RAW tiles into their format, keeping its buffers from one
// tile to the next.
class TTileExporter {
public:
    // Puts `tile`, written whole into `raw` (not committed yet), in place as
    // `format` says: RAW commits it; another format shows "Converting X=c
    // Y=r to PSD (could take long time)", exports it, calling
    // `betweenBlocks` between blocks of rows (events, stop requests), and
    // discards `raw`. When the export fails (a full disk, a folder that
    // cannot be written) the RAW tile is committed instead, no partial file
    // is left, and Problem says why, naming the file. What `betweenBlocks`
    // throws passes through with `raw` still uncommitted: its owner's
    // clean-up removes it, and earlier files of the place stay as they were.
    TTileExport Export(TTileFormat format, const TFinishedTile& tile, TOutputFile& raw, TFrontEnd& frontEnd,
                       const std::function<void()>& betweenBlocks);

private:
    TPsdRleWriter FPsdWriter;
};
