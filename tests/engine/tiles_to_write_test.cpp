// Which earlier tiles a tiling looks at: those of the names it will write,
// a transparent Photoshop tile's extension (PSB where its samples held
// twice could pass 2 GiB) included.
#include "tiles/tiles_to_write.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>

TEST(TilesToWrite, ATransparentTileIsLookedForUnderItsOwnExtension)
{
    TTempDir dir;
    // 17000 x 17000 at 8 bits: an RGB tile (867 MB) is a PSD, a transparent
    // one (its samples twice, 2.3 GB) a PSB.
    const TTileGrid grid = MakeTileGrid(17000, 17000, 17000, 17000, 0);
    const std::string prefix = dir / "pano";
    const std::string stem = TileName(prefix, grid, 1, 1);
    WriteAll(stem + ".psb", {1, 2, 3});  // an edited tile: not the time Tessaran gave
    const TCommitStamp stamp = TCommitStamp::Mark();

    const TTilesToWrite rgb = DecideTilesToWrite(prefix, grid, 8, TTileFormat::Psd, stamp, TEarlierTiles::RefuseEdited);
    EXPECT_TRUE(rgb.Edited.empty());
    const TTilesToWrite transparent =
        DecideTilesToWrite(prefix, grid, 8, TTileFormat::Psd, stamp, TEarlierTiles::KeepEdited, RawChannels + 1);
    EXPECT_EQ(transparent.Edited, std::vector<std::string>{stem + ".psb"});
    EXPECT_FALSE(transparent.Writes(grid, 1, 1));
}
