/*
 * Checks the arithmetic that cuts an image into tiles, the names the tiles get, and the check of
 * the tile size a user types. MakeTileGrid rounds the counts up, and the last column and row take
 * what remains. TileName joins a prefix made from the image's path with the tile's real size and
 * its position, counted from 1. Only sizes from 1 to 65535 pass CheckTileSize, while counts and
 * positions may be far larger.
 */
#include "tiles/tile_grid.hpp"
#include "tiles/tile_size.hpp"

#include <gtest/gtest.h>

TEST(TileGrid, Names3x2TilesOfA25000x12000Image)
{
    // 25000 is two full tiles and 5000 over, 12000 one full tile and 2000 over. The names below
    // carry these smaller sizes in the third column and second row.
    const TTileGrid grid = MakeTileGrid(25000, 12000, 10000, 10000);
    EXPECT_EQ(grid.Across, 3u);
    EXPECT_EQ(grid.Down, 2u);
    EXPECT_EQ(grid.Count(), 6u);
    const std::string prefix = TileNamePrefix("/data/scan.kro");
    const char* expected[2][3] = {
        {"/data/scan_10000X10000_x1y1", "/data/scan_10000X10000_x2y1", "/data/scan_5000X10000_x3y1"},
        {"/data/scan_10000X2000_x1y2", "/data/scan_10000X2000_x2y2", "/data/scan_5000X2000_x3y2"},
    };
    for (std::uint64_t row = 1; row <= 2; ++row)
        for (std::uint64_t column = 1; column <= 3; ++column)
            EXPECT_EQ(TileName(prefix, grid, column, row), expected[row - 1][column - 1]);
}

TEST(TileGrid, TileSizesFollowTheRemainders)
{
    struct TCase {
        std::uint64_t Width, Height;
        std::uint32_t TileWidth, TileHeight;
        std::uint64_t Across, Down;
        std::uint32_t LastWidth, LastHeight;
    };
    // The last size is the image less the full tiles before it: 70000 - 65535 = 4465 across and 3
    // - 2 = 1 down. An exact multiple gives a full last tile, not one of size 0.
    const TCase cases[] = {
        {25000, 12000, 10000, 10000, 3, 2, 5000, 2000},
        {4000, 3000, 10000, 10000, 1, 1, 4000, 3000},       // tile larger than the image: one tile
        {4000, 3000, 4000, 3000, 1, 1, 4000, 3000},         // tile equal to the image
        {30000, 20000, 10000, 5000, 3, 4, 10000, 5000},     // exact multiples: no smaller tiles
        {70000, 3, 65535, 2, 2, 2, 4465, 1},                // wider than 65535 pixels
        {4294967295u, 4294967295u, 1, 1, 4294967295u, 4294967295u, 1, 1},
    };
    for (const TCase& c : cases) {
        const TTileGrid grid = MakeTileGrid(c.Width, c.Height, c.TileWidth, c.TileHeight);
        EXPECT_EQ(grid.Across, c.Across) << c.Width;
        EXPECT_EQ(grid.Down, c.Down) << c.Height;
        EXPECT_EQ(grid.TileWidthOf(c.Across), c.LastWidth) << c.Width;
        EXPECT_EQ(grid.TileHeightOf(c.Down), c.LastHeight) << c.Height;
        // With a single column the first tile is also the last and takes the image's width, not
        // the tile width asked for.
        EXPECT_EQ(grid.TileWidthOf(1), c.Across > 1 ? c.TileWidth : c.LastWidth);
        EXPECT_EQ(grid.TileHeightOf(1), c.Down > 1 ? c.TileHeight : c.LastHeight);
    }
    // (2^32 - 1) squared still fits in 64 unsigned bits, but the counts must be widened before
    // they are multiplied.
    EXPECT_EQ(MakeTileGrid(4294967295u, 4294967295u, 1, 1).Count(), 18446744065119617025ull);
}

TEST(TileGrid, PrefixDropsTheLastFourCharactersWhateverTheyAre)
{
    EXPECT_EQ(TileNamePrefix("/data/image"), "/data/i_");
    EXPECT_EQ(TileNamePrefix("/data/scan.KRO"), "/data/scan_");
    // With fewer than four characters in the name, only the name goes and the folder stays.
    EXPECT_EQ(TileNamePrefix("/d/abc"), "/d/_");
    EXPECT_EQ(TileNamePrefix("rel.kro"), "rel_");
    const TTileGrid grid = MakeTileGrid(70000, 3, 65535, 2);
    EXPECT_EQ(TileName(TileNamePrefix("/data/image"), grid, 2, 2), "/data/i_4465X1_x2y2");
    // A column number may pass 65535 although a tile's width may not.
    EXPECT_EQ(TileName("p_", MakeTileGrid(200000, 5, 1, 5), 200000, 1), "p_1X5_x200000y1");
}

TEST(CheckTileSize, AcceptsOneTo65535AndRefusesTheRest)
{
    struct TCase {
        const char* Width;
        const char* Height;
        std::uint16_t AcceptedWidth, AcceptedHeight;  // 0: refused
        const char* Message;
    };
    const char* widthMessage = "Tile width must be a number from 1 to 65535!";
    const char* heightMessage = "Tile height must be a number from 1 to 65535!";
    // The width is checked first, so two bad fields give the width's message. Text that is no
    // integer reads as 0 and falls to the same range check. The range must be tested before the
    // value is narrowed to 16 bits, where 65536 would turn into 0.
    const TCase cases[] = {
        {"10000", "10000", 10000, 10000, ""},
        {"1", "65535", 1, 65535, ""},
        {"$10", "x20", 16, 32, ""},  // the fields' integer-text rule
        {"0", "100", 0, 0, widthMessage},
        {"", "100", 0, 0, widthMessage},
        {"abc", "100", 0, 0, widthMessage},
        {"-5", "100", 0, 0, widthMessage},
        {"65536", "100", 0, 0, widthMessage},
        {"100", "0", 0, 0, heightMessage},
        {"100", "70000", 0, 0, heightMessage},
        {"100", "2147483648", 0, 0, heightMessage},  // no integer at all
        {"0", "0", 0, 0, widthMessage},
    };
    for (const TCase& c : cases) {
        const TTileSizeCheck check = CheckTileSize(c.Width, c.Height);
        EXPECT_EQ(check.Message, c.Message) << c.Width << " x " << c.Height;
        EXPECT_EQ(check.Ok(), c.AcceptedWidth != 0);
        // The sizes are compared only after acceptance; for a refused pair the test asks nothing
        // of them.
        if (check.Ok()) {
            EXPECT_EQ(check.Width, c.AcceptedWidth);
            EXPECT_EQ(check.Height, c.AcceptedHeight);
        }
    }
}
