/*
 * Looks at each tile's path once, row after row, and records whether it is to be written and
 * whether it was edited. Nothing is refused here: under RefuseEdited the flags stay true, so the
 * caller has to act on Edited before writing.
 */
#include "tiles/tiles_to_write.hpp"

TTilesToWrite DecideTilesToWrite(const std::string& prefix, const TTileGrid& grid, std::uint32_t bits,
                                 TTileFormat format, const TCommitStamp& stamp, TEarlierTiles rule,
                                 std::uint32_t channels)
{
    TTilesToWrite decision;
    decision.Write.reserve(std::size_t(grid.Count()));
    for (std::uint64_t row = 1; row <= grid.Down; ++row) {
        for (std::uint64_t column = 1; column <= grid.Across; ++column) {
            const TImageShape shape{grid.TileWidthOf(column), grid.TileHeightOf(row), bits, channels};
            const std::string path = TileName(prefix, grid, column, row) + TileExtension(format, shape);
            const TEarlierOutput earlier = InspectEarlierOutput(path, stamp);
            if (earlier == TEarlierOutput::Changed) decision.Edited.push_back(path);
            // What is of another kind is written, and so refused by the commit.
            bool write = true;
            if (rule == TEarlierTiles::KeepExisting)
                write = earlier == TEarlierOutput::None || earlier == TEarlierOutput::OtherKind;
            if (rule == TEarlierTiles::KeepEdited) write = earlier != TEarlierOutput::Changed;
            // Skipped tiles get a flag too, since Writes finds a tile by position: with Across 3,
            // column 2 of row 2 is index 4.
            decision.Write.push_back(write);
        }
    }
    return decision;
}
