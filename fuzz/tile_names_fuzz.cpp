// Tile names as the tiling writes them, read back as the merge reads them:
// for any KRO path, image and tile size, every name carries its own tile's
// size and place, and the base of the merged image is the KRO name's stem.
#include "kro/raw_layout.hpp"
#include "merge/tile_names.hpp"
#include "tiles/tile_grid.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 16) return 0;
    std::uint32_t numbers[4];
    std::memcpy(numbers, data, sizeof numbers);
    const std::uint64_t imageWidth = numbers[0] % 200000 + 1;
    const std::uint64_t imageHeight = numbers[1] % 200000 + 1;
    const std::uint32_t tileWidth = numbers[2] % 65535 + 1;
    const std::uint32_t tileHeight = numbers[3] % 65535 + 1;
    const std::string kroPath(reinterpret_cast<const char*>(data + 16), size - 16);

    const TTileGrid grid = MakeTileGrid(imageWidth, imageHeight, tileWidth, tileHeight);
    const std::string prefix = TileNamePrefix(kroPath);
    for (std::uint64_t column : {std::uint64_t(1), grid.Across})
        for (std::uint64_t row : {std::uint64_t(1), grid.Down}) {
            const std::string name = TileName(prefix, grid, column, row) + ".raw";
            const TTileSize read = ParseTileSize(name);
            if (read.Width != std::int32_t(grid.TileWidthOf(column)) ||
                read.Height != std::int32_t(grid.TileHeightOf(row)))
                std::abort();
            if (ParseBaseName(name).BaseName != KroNameStem(kroPath)) std::abort();
            if (column <= 65535 && row <= 65535) {
                const TTileSelection selection = MakeTileSelection({name});
                if (FindTileFile(selection, std::uint16_t(column), std::uint16_t(row)) != name) std::abort();
            }
        }
    return 0;
}
