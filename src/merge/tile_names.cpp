/*
 * Reads what tile file names say: picture, tile size, grid position, overlap and kind. Base name
 * and size are found by counting underscores from the end, once a trailing overlap is taken out,
 * while positions are looked for anywhere in the upper-cased name. MakeTileSelection indexes the
 * chosen files by position for FindTileFile to look up, and GridFromNames works the grid's counts
 * out of the names or says why they form no full grid. No file is opened here.
 */
#include "merge/tile_names.hpp"

#include "core/shared_ops.hpp"

#include <algorithm>

namespace {

// Changes ASCII letters only, whatever the locale, and keeps the length; other bytes, such as
// those of UTF-8 letters, pass through.
std::string UpperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Position of the second "_" counted from the end, or npos.
std::size_t SecondToLastUnderscore(const std::string& name)
{
    const std::size_t last = name.rfind('_');
    // With the last underscore at 0, last - 1 would wrap around and the search would cover the
    // whole name again.
    if (last == std::string::npos || last == 0) return std::string::npos;
    return name.rfind('_', last - 1);
}

// Column 3, row 2 gives 3 x 65536 + 2 = 196610. Keys are unique as long as both numbers fit in 16
// bits, which ReadPositionNumber sees to.
std::uint32_t PositionKey(std::uint32_t column, std::uint32_t row)
{
    return column << 16 | row;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a run of decimal digits at `at` that a position number could be
// written as (no leading zero, at most 65535). Moves `at` past the run.
bool ReadPositionNumber(const std::string& text, std::size_t& at, std::uint32_t& value)
{
    const std::size_t start = at;
    std::uint64_t number = 0;
    while (at < text.size() && IsDigit(text[at])) {
        number = number * 10 + std::uint64_t(text[at] - '0');
        // Tested at every digit, so a long run of digits cannot overflow the number. On failure
        // `at` may already have moved, so callers drop it.
        if (number > 65535) return false;
        ++at;
    }
    // A single "0" passes, "07" does not.
    if (at == start || (text[start] == '0' && at - start > 1)) return false;
    value = std::uint32_t(number);
    return true;
}

// Only the start is compared, so ".TIF" takes ".TIFF" as well.
bool StartsWithTileExtension(const std::string& upperName, std::size_t at)
{
    for (const char* dotExt : {".RAW", ".PSD", ".PSB", ".TIF"})
        if (upperName.compare(at, 4, dotExt) == 0) return true;
    return false;
}

// Moves `at` past an overlap "_O<n>" standing there, if one does.
void SkipOverlap(const std::string& upperName, std::size_t& at)
{
    if (upperName.compare(at, 2, "_O") != 0) return;
    std::size_t after = at + 2;
    std::uint32_t overlap = 0;
    // An overlap that breaks the number rules leaves `at` where it was; the extension test then
    // fails and the name gives no position.
    if (ReadPositionNumber(upperName, after, overlap)) at = after;
}

// Where the overlap "_o<n>" of a tile name stands (right before its
// extension), or npos.
std::size_t OverlapStart(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string::npos;
    std::size_t at = dot;
    while (at > 0 && IsDigit(name[at - 1])) --at;
    // The order matters: at < 2 is ruled out before the two characters in front of the digits are
    // read.
    if (at == dot || at < 2 || (name[at - 1] != 'o' && name[at - 1] != 'O') || name[at - 2] != '_')
        return std::string::npos;
    return at - 2;
}

// Every grid position that FindTileFile would find in `upperName`: each
// place where "_X<c>Y<r>.<EXT>" stands in it.
template <class TFound>
void ForEachPosition(const std::string& upperName, TFound found)
{
    // The search goes on after each hit, so one name can give several positions:
    // "a_x1y1.raw_x2y1.tif" gives (1, 1) and (2, 1).
    for (std::size_t k = upperName.find("_X"); k != std::string::npos; k = upperName.find("_X", k + 1)) {
        std::size_t at = k + 2;
        std::uint32_t column = 0, row = 0;
        if (!ReadPositionNumber(upperName, at, column)) continue;
        if (at >= upperName.size() || upperName[at] != 'Y') continue;
        ++at;
        if (!ReadPositionNumber(upperName, at, row)) continue;
        SkipOverlap(upperName, at);
        if (!StartsWithTileExtension(upperName, at)) continue;
        found(column, row);
    }
}

} // namespace

// "pic_512X384_x1y2_o16.raw" becomes "pic_512X384_x1y2.raw". Without this the overlap's own
// underscore would shift the count from the end.
std::string WithoutOverlap(const std::string& name)
{
    const std::size_t start = OverlapStart(name);
    if (start == std::string::npos) return name;
    return name.substr(0, start) + name.substr(name.rfind('.'));
}

// A name without an overlap gives the default result; digits that cannot be used give -1.
TTileOverlap ParseTileOverlap(const std::string& name)
{
    const std::size_t start = OverlapStart(name);
    if (start == std::string::npos) return {};
    const std::string digits = name.substr(start + 2, name.rfind('.') - start - 2);
    // Nine digits are at most 999999999, which fits an int, so stoi cannot throw. OverlapStart has
    // made sure there is at least one digit.
    if (digits.size() > 9 || (digits[0] == '0' && digits.size() > 1)) return {true, -1};
    return {true, std::stoi(digits)};
}

TTileBaseName ParseBaseName(const std::string& firstFile)
{
    TTileBaseName result;
    result.TileExt = firstFile.size() > 3 ? firstFile.substr(firstFile.size() - 3) : firstFile;
    const std::string name = WithoutOverlap(firstFile);
    // Counting from the end leaves underscores in the base name alone: "pic_1_512X384_x1y2.raw"
    // gives "pic_1". A name with fewer than two underscores is its own base name.
    const std::size_t cut = SecondToLastUnderscore(name);
    result.BaseName = cut == std::string::npos ? name : name.substr(0, cut);
    return result;
}

TTileSelection MakeTileSelection(std::vector<std::string> files)
{
    TTileSelection selection;
    selection.Files = std::move(files);
    // The first file sets base name and extension for the whole selection; at() throws
    // std::out_of_range if there is none.
    TTileBaseName base = ParseBaseName(selection.Files.at(0));
    selection.TileExt = std::move(base.TileExt);
    selection.BaseName = std::move(base.BaseName);

    // Positions holds indices into Files, so Files must keep its order from here on.
    for (std::size_t i = 0; i < selection.Files.size(); ++i)
        ForEachPosition(UpperCase(selection.Files[i]), [&](std::uint32_t column, std::uint32_t row) {
            selection.Positions.emplace(PositionKey(column, row), i);  // the first file keeps it
        });
    return selection;
}

// Gives an empty string when no file has the position.
std::string FindTileFile(const TTileSelection& selection, std::uint16_t column, std::uint16_t row)
{
    const auto found = selection.Positions.find(PositionKey(column, row));
    return found == selection.Positions.end() ? std::string() : selection.Files[found->second];
}

// For "pic_512X384_x1y2.raw" the rest is "512X384_x1y2.raw": the first X ends the width, the next
// underscore the height. What cannot be found keeps its default, so the width may be set without
// the height.
TTileSize ParseTileSize(const std::string& tileName)
{
    TTileSize size;
    const std::string name = WithoutOverlap(tileName);
    const std::size_t cut = SecondToLastUnderscore(name);
    if (cut == std::string::npos) return size;
    const std::string rest = name.substr(cut + 1);  // "<w>X<h>_x<c>y<r>.<ext>"

    const std::size_t x = rest.find_first_of("Xx");
    if (x == std::string::npos || x == 0) return size;
    size.Width = StrToIntSafe(rest.substr(0, x));
    const std::string afterX = rest.substr(x + 1);
    const std::size_t underscore = afterX.find('_');
    if (underscore != std::string::npos && underscore > 0) size.Height = StrToIntSafe(afterX.substr(0, underscore));
    return size;
}

// Needs at least one file, as the first one's base name is what the others are compared with. The
// counts are the largest column and row seen.
TGridFromNames GridFromNames(const std::vector<std::string>& files)
{
    TGridFromNames grid;
    std::unordered_map<std::uint32_t, std::size_t> owners;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::size_t found = 0;
        ForEachPosition(UpperCase(files[i]), [&](std::uint32_t column, std::uint32_t row) {
            ++found;
            grid.CountX = std::max<std::int32_t>(grid.CountX, std::int32_t(column));
            grid.CountY = std::max<std::int32_t>(grid.CountY, std::int32_t(row));
            const auto [owner, fresh] = owners.emplace(PositionKey(column, row), i);
            // Only the first clash is noted, and the scan goes on, because a file without a
            // position or from another picture is reported in its place.
            if (!fresh && grid.Fault.empty())
                grid.Fault = "\"" + files[owner->second] + "\" and \"" + files[i] + "\" are both tile X=" +
                             std::to_string(column) + " Y=" + std::to_string(row) + ": leave one of them out";
        });
        if (found == 0) {
            grid.Fault = "\"" + files[i] +
                         "\" carries no grid position (_x<column>y<row>): give it back its name as the tiling wrote "
                         "it, or leave it out";
            return grid;
        }
    }
    // Tiles of another picture double or fill places: that is what to fix.
    const std::string firstBase = ParseBaseName(files.front()).BaseName;
    // The comparison minds upper and lower case.
    for (const std::string& file : files)
        if (const std::string base = ParseBaseName(file).BaseName; base != firstBase) {
            grid.Fault = "\"" + files.front() + "\" and \"" + file + "\" are tiles of two pictures (\"" +
                         firstBase + "\" and \"" + base + "\"): merge the tiles of one picture at a time";
            return grid;
        }
    if (!grid.Fault.empty()) return grid;
    // Goes row by row and stops at the first gap, so even huge counts from one odd name cost no
    // more lookups than there are positions, plus one.
    for (std::int32_t row = 1; row <= grid.CountY; ++row)
        for (std::int32_t column = 1; column <= grid.CountX; ++column)
            if (!owners.contains(PositionKey(std::uint32_t(column), std::uint32_t(row)))) {
                grid.Fault = "no tile for X=" + std::to_string(column) + " Y=" + std::to_string(row) +
                             " in a grid of " + std::to_string(grid.CountX) + " x " + std::to_string(grid.CountY) +
                             ": add that tile to the files";
                return grid;
            }
    return grid;
}

bool IsPhotoshopTile(const std::string& name)
{
    const std::string ext = UpperCase(name.size() >= 4 ? name.substr(name.size() - 4) : name);
    return ext == ".PSD" || ext == ".PSB";
}

bool IsTiffTile(const std::string& name)
{
    // Goes by the last dot, since the extension may have three letters or four.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = UpperCase(name.substr(dot));
    return ext == ".TIF" || ext == ".TIFF";
}

// Here the extension must end the name, whereas a position search accepts text after it.
bool IsTileFile(const std::string& name)
{
    const std::string ext = UpperCase(name.size() >= 4 ? name.substr(name.size() - 4) : name);
    return ext == ".RAW" || IsPhotoshopTile(name) || IsTiffTile(name);
}
