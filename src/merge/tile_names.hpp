#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Reading tile names back: "BASE_<width>X<height>_x<column>y<row>.<ext>",
// as the tiling writes them, or "..._x<column>y<row>_o<overlap>.<ext>" for
// tiles that overlap their neighbours by that many pixels (the size is then
// the file's own, margins included). All functions here work on names only; they
// touch no file, so they can be tried on any text.

// The tiles chosen for a merge, as the first of them describes the set.
struct TTileSelection {
    std::vector<std::string> Files;  // full names, in the order they were chosen
    std::string TileExt;             // the first file's last three characters
    std::string BaseName;            // the first file's name cut before its second-to-last "_"
    // Grid position (column << 16 | row) -> index in Files of the first file
    // whose name carries that position; filled by MakeTileSelection.
    std::unordered_map<std::uint32_t, std::size_t> Positions;
};

struct TTileBaseName {
    std::string TileExt;
    std::string BaseName;
};

struct TTileSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const TTileSize&) const = default;
};

// TileExt := the last three characters of `firstFile`; BaseName := the name
// cut before its second-to-last "_" (that "_" and what follows go), or the
// whole name when it holds fewer than two "_".
TTileBaseName ParseBaseName(const std::string& firstFile);

// Runs ParseBaseName on the first file and indexes the grid positions that
// the names carry. `files` must not be empty.
TTileSelection MakeTileSelection(std::vector<std::string> files);

// The first chosen file whose upper-cased name contains "_X<column>Y<row>."
// (and maybe "_O<overlap>") followed by a tile extension, "RAW", "PSD",
// "PSB", "TIF" or "TIFF", returned as chosen;
// "" when none does. A set may mix the three. "_x1y1.raw" matches column 1,
// row 1; "_x11y1.raw" and "_x01y1.raw" do not.
std::string FindTileFile(const TTileSelection& selection, std::uint16_t column, std::uint16_t row);

// Width and height written in a tile name (its overlap taken out first):
// after its second-to-last "_",
// the text before the first "X" or "x" is the width and the text from there
// to the next "_" the height, each read by StrToIntSafe; 0 for a part that
// is missing or no integer, 0 and 0 for a name with fewer than two "_".
TTileSize ParseTileSize(const std::string& name);

// The grid that a set of tile names makes: the largest column and row
// written in them. When they make no complete grid (a file with no
// position, tiles of two pictures, two files for one position, a position
// missing), Fault says so, names a file or a position, and says what to do.
struct TGridFromNames {
    std::int32_t CountX = 0;
    std::int32_t CountY = 0;
    std::string Fault;
};
TGridFromNames GridFromNames(const std::vector<std::string>& files);

// True for a Photoshop tile: a name ending in ".psd" or ".psb", any case.
bool IsPhotoshopTile(const std::string& name);

// True for a TIFF tile: a name ending in ".tif" or ".tiff", any case.
bool IsTiffTile(const std::string& name);

// True for any tile: a name ending in ".raw", ".psd", ".psb", ".tif" or
// ".tiff", any case.
bool IsTileFile(const std::string& name);

// The overlap a tile name carries: Given for "_o<digits>" right before the
// extension, Pixels its value (-1 when it is no number a tile could have).
struct TTileOverlap {
    bool Given = false;
    std::int32_t Pixels = 0;
    bool operator==(const TTileOverlap&) const = default;
};
TTileOverlap ParseTileOverlap(const std::string& name);

// The name with its overlap "_o<n>" taken out, as if the tile had none.
std::string WithoutOverlap(const std::string& name);
