#pragma once

#include "core/front_end.hpp"
#include "psd/psd_writer.hpp"

#include <cstdint>
#include <functional>
#include <string>

// What became of one tile's PSD export.
struct TPsdExport {
    bool Ok = false;
    std::string FileName;  // the Photoshop file written; empty unless Ok
    std::string Problem;   // why no Photoshop file was made; empty when Ok
};

// Turns the finished RAW tile `tilePath` + ".raw" (width x height pixels of
// `bits` bits per sample, in the RAW layout) into a Photoshop file with RLE
// compression: `tilePath` + ".psd", or + ".psb" when a side is above 30000
// pixels, written by `writer`. Shows "Converting X=c Y=r to PSD (could take
// long time)". `betweenRows` is called between blocks of rows (events, stop
// requests).
//
// The RAW tile is deleted once the Photoshop file is complete. When the
// export fails (a full disk, a folder that cannot be written) the RAW tile
// stays, no Photoshop file is left, and Problem says why, naming the file.
// What `betweenRows` throws passes through, with the same clean-up.
TPsdExport ExportTileToPsd(const std::string& tilePath, std::uint32_t width, std::uint32_t height,
                           std::uint32_t bits, std::uint64_t column, std::uint64_t row, TFrontEnd& frontEnd,
                           TPsdRleWriter& writer, const std::function<void()>& betweenRows);
