// The merge's tile-name readers on any selection of names (one per line):
// no crash, and FindTileFile answers exactly what the naming rule says.
#include "merge/tile_names.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Changes only ASCII a to z, so the result does not depend on the locale.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    const std::uint16_t column = std::uint16_t(data[0] % 20);
    const std::uint16_t row = std::uint16_t(data[1] % 20);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<std::string> files;
    std::size_t start = 0;
    // The <= lets an empty text or a closing newline give an empty last name: "a\n" becomes "a"
    // and "". At the last piece min turns npos into the text's size, so start passes it and the
    // loop ends.
    while (start <= text.size() && files.size() < 64) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        files.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    const TTileSelection selection = MakeTileSelection(files);
    const std::string found = FindTileFile(selection, column, row);
    // The closing dot keeps the row whole: column 1, row 2 gives "_X1Y2.", which "_X1Y20.RAW" does
    // not contain.
    const std::string key = "_X" + std::to_string(column) + "Y" + std::to_string(row) + ".";
    std::string expected;
    // The first match wins, in its own letter case; a match is never empty, so empty means none.
    for (const std::string& file : files) {
        for (const char* ext : {"RAW", "PSD", "PSB"})
            if (Upper(file).find(key + ext) != std::string::npos) expected = file;
        if (!expected.empty()) break;
    }
    if (found != expected) std::abort();

    for (const std::string& file : files) (void)ParseTileSize(file);
    return 0;
}
