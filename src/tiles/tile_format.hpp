#pragma once

#include "core/front_end.hpp"
#include "core/image_shape.hpp"
#include "psd/psd_writer.hpp"

#include <cstdint>
#include <functional>
#include <string>

// The formats tiles are written in. Every tile is first written as a RAW
// file; a tile of another format is then exported from it, and the RAW
// tile removed once the export is complete. A new format is one more case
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
    // Exports `tile` as `format` says. A format other than RAW shows
    // "Converting X=c Y=r to PSD (could take long time)" and calls
    // `betweenBlocks` between blocks of rows (events, stop requests); when
    // the export fails (a full disk, a folder that cannot be written) the
    // RAW tile stays, no partial file is left, and Problem says why, naming
    // the file. What `betweenBlocks` throws passes through, with the same
    // clean-up.
    TTileExport Export(TTileFormat format, const TFinishedTile& tile, TFrontEnd& frontEnd,
                       const std::function<void()>& betweenBlocks);

private:
    TPsdRleWriter FPsdWriter;
};
