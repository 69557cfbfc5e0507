#pragma once

#include "core/front_end.hpp"
#include "merge/overlap_axis.hpp"
#include "output/image_output.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a merge is asked to do.
struct TMergeRequest {
    std::vector<std::string> Files;  // the chosen tiles, in the order they were chosen
    std::int32_t CountX = 0;         // tiles across, "X" under "Num of images"
    std::int32_t CountY = 0;         // tiles down, "Y"
    TImageOutputOptions Output = {};  // how the merged image is saved
    std::string OutputFolder = {};    // where it goes; "" beside the first tile
    TSeams Seams = TSeams::Blend;     // where overlapping tiles meet
};

// The message for counts that cannot be merged, checked before anything
// else: counts outside 0 to 65535, fewer files than the grid needs ("One or
// more files are missing"), more ("Too many files selected"; a grid of 0
// needs none). Nothing when the counts fit the selection.
std::optional<std::string> MergeCountsMessage(std::size_t selected, std::int32_t countX, std::int32_t countY);

// What was asked, for such a message: "7 files chosen for a grid of 3 x 2".
std::string MergeCountsDetail(std::size_t selected, std::int32_t countX, std::int32_t countY);

// Merges a grid of RAW, PSD, PSB and TIFF tiles (mixed as they come) into
// "<BaseName>_<width>X<height>.raw" (or ".tif", ".psd", ".psb", a web
// pyramid's ".dzi", folder or ".zip", as request.Output says), line by line (the status and the front
// end's turn come after every line; the file is written many lines at a
// time). Photoshop tiles are read row by row, no tile is held whole and no
// temporary file is made. Every tile is found by the position in its name;
// every name and tile size is checked before anything is written, and every
// tile of a row (its size, its bits per channel against tile (1, 1)) before
// the row is merged. Returns the merged file's path. Every failure, refused
// or corrupt Photoshop tiles and file errors included, is thrown as
// TOperationError after the status line says "Unable to merge images" (but
// for wrong counts, which leave the status alone); the merged file is left
// after a refusal only by "Unable to find the bits per channel". A name
// that gives no tile size is refused before anything is written. A stop
// request throws
// TOperationStopped.
//
// Tiles named "..._x<column>y<row>_o<N>.<ext>" overlap their neighbours by
// N pixels on each side that has one (their names give the file's own
// size, margins included): all tiles must carry the same overlap, less than
// the tile size, and request.Seams says how they meet. The merge then goes
// line by line down the image with the tiles of every grid row whose files
// hold the line open (at most three), each read a few lines at a time. On every way out the open
// files are closed and an incomplete output deleted.
std::string MergeTiles(const TMergeRequest& request, TFrontEnd& frontEnd);
