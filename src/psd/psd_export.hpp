#pragma once

#include "core/front_end.hpp"

#include <cstdint>
#include <string>

// What became of one tile's PSD export.
struct TPsdExport {
    bool Ok = false;
    std::string Problem;  // why no PSD was made; empty when Ok
};

// Turns the finished RAW tile `tilePath` + ".raw" (width x height pixels of
// `bits` bits per sample, in the RAW layout) into a Photoshop file
// `tilePath` + ".psd" with RLE compression, through ImageMagick's `convert`
// at `convertProgram`. Shows "Converting X=c Y=r to PSD (could take long
// time)" and keeps the front end's events flowing while ImageMagick runs.
//
// The RAW tile is deleted only once the PSD was written and checked (exit
// code 0, the PSD signature and the tile's size and depth in its header).
// Otherwise the RAW tile stays, no PSD file is left, and Problem says why.
TPsdExport ExportTileToPsd(const std::string& convertProgram, const std::string& tilePath, std::uint32_t width,
                           std::uint32_t height, std::uint32_t bits, std::uint64_t column, std::uint64_t row,
                           TFrontEnd& frontEnd);
