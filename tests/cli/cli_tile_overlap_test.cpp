// tile --overlap: tiles that take N pixels of their neighbours, named by
// the size of their files.
#include "psd_decode.hpp"
#include "run_program.hpp"
#include "test_files.hpp"
#include "tiling_job.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// A tile as the command should write it: the image rectangle of its file.
struct TTileFile {
    std::string Name;
    // Left and Top are pixel positions in the whole image, overlap included. Width and Height are
    // those of the file, so they match the size in its name and not the --size option.
    std::uint64_t Left, Top, Width, Height;
};

} // namespace

TEST(CliTileOverlap, WritesEachTileWithTheOverlapAroundItsPart)
{
    // 5 x 3 in tiles of 3 x 2 overlapping 1: the columns' parts are 0..2
    // and 3..4, their files 0..3 and 2..4; the rows' 0..1 and 2, their
    // files 0..2 and 1..2.
    const TTileFile tiles[] = {
        {"p_4X3_x1y1_o1", 0, 0, 4, 3},
        {"p_3X3_x2y1_o1", 2, 0, 3, 3},
        {"p_4X2_x1y2_o1", 0, 1, 4, 2},
        {"p_3X2_x2y2_o1", 2, 1, 3, 2},
    };
    for (const bool psd : {false, true}) {
        SCOPED_TRACE(psd ? "Photoshop tiles" : "RAW tiles");
        TTempDir dir;
        const std::string kro = dir / "p.kro";
        const auto pixels = PatternPixels(5, 3, 16);
        WriteKro(kro, 5, 3, 16, pixels);
        // One set of expected samples serves both kinds of tile, so a RAW and a Photoshop tile of
        // the same place must hold the same pixels.
        const auto whole = ExpectedRaw(pixels, 16);
        std::vector<std::string> args{"tile", kro, "--size", "3x2", "--overlap", "1"};
        if (psd) args.push_back("--psd");
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        std::string listed;
        std::set<std::string> files{"p.kro"};
        // The table runs left to right and then down, and `listed` is built in that order, so the
        // printed order is checked along with the names.
        for (const TTileFile& tile : tiles) {
            const std::string name = tile.Name + (psd ? ".psd" : ".raw");
            listed += dir / name + "\n";
            files.insert(name);
            // The image is 5 pixels wide and a pixel takes 6 bytes, three samples of two bytes.
            // Tile x2y1 has its part in columns 3 and 4 and takes column 2 from its left
            // neighbour. On the image's outer edges there is no neighbour, so nothing is added
            // there.
            const auto expected = RawRectangle(whole, 5, 6, tile.Left, tile.Top, tile.Width, tile.Height);
            if (psd) {
                const TDecodedPsd decoded = DecodeWithPsdTools(dir / name);
                EXPECT_EQ(decoded.Description,
                          ExpectedPsdDescription(std::uint32_t(tile.Width), std::uint32_t(tile.Height), 16, true));
                EXPECT_EQ(FirstDifference(decoded.Samples, expected), "") << name;
            } else {
                EXPECT_EQ(FirstDifference(ReadAll(dir / name), expected), "") << name;
                // A RAW tile opens by the size in its name.
                const TProgramRun info = Cli({"info", dir / name});
                EXPECT_EQ(info.ExitCode, 0) << info.Err;
                EXPECT_NE(info.Out.find("Width : " + std::to_string(tile.Width) + "\nHeight : " +
                                        std::to_string(tile.Height) + "\nBits : 16\n"),
                          std::string::npos)
                    << info.Out;
            }
        }
        EXPECT_EQ(run.Out, listed);
        // The exact set of names rules out leftovers, such as RAW files beside the Photoshop
        // tiles.
        EXPECT_EQ(FolderNames(dir.Path()), files);
    }
}

TEST(CliTileOverlap, AnOverlapOf0WritesTheTilesAndNamesWithoutOverlap)
{
    TTempDir dir;
    const std::string kro = dir / "p.kro";
    WriteKro(kro, 5, 3, 8, PatternPixels(5, 3, 8));
    const TProgramRun run = Cli({"tile", kro, "--size", "3x2", "--overlap", "0"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    // The tiles meet without sharing pixels, 3 + 2 columns and 2 + 1 rows, and the names have no
    // _o part, just as if the option had not been given.
    EXPECT_EQ(run.Out, dir / "p_3X2_x1y1.raw\n" + dir / "p_2X2_x2y1.raw\n" + dir / "p_3X1_x1y2.raw\n" + dir /
                           "p_2X1_x2y2.raw\n");
}

TEST(CliTileOverlap, AnOverlapNotLessThanTheTileIsWrongUsage)
{
    TTempDir dir;
    const std::string kro = dir / "u.kro";
    WriteKro(kro, 20, 20, 8, PatternPixels(20, 20, 8));
    // The overlap must be less than the smaller side: 5 is less than the width in 10 x 5 but
    // equals the height. Without --size the limit comes from the default of 10000. At 65535 both
    // sides equal the overlap, so even the largest tile is refused. The last case leaves out the
    // value.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--size", "2x5", "--overlap", "2"},
         "tessaran-cli: --overlap: The overlap (2 pixels) must be less than the tile's width and height (2 x 5)!\n"},
        {{"--size", "10x5", "--overlap", "5"},
         "tessaran-cli: --overlap: The overlap (5 pixels) must be less than the tile's width and height (10 x 5)!\n"},
        {{"--overlap", "10000"},  // the default size
         "tessaran-cli: --overlap: The overlap (10000 pixels) must be less than the tile's width and height (10000 x "
         "10000)!\n"},
        {{"--overlap", "-1"}, "--overlap"},
        {{"--overlap", "abc"}, "--overlap"},
        {{"--overlap", "65535", "--size", "65535x65535"}, "--overlap"},
        {{"--overlap"}, "--overlap"},
    };
    for (const auto& [options, err] : cases) {
        std::vector<std::string> args{"tile", kro};
        args.insert(args.end(), options.begin(), options.end());
        const TProgramRun run = Cli(args);
        SCOPED_TRACE(::testing::PrintToString(options));
        EXPECT_EQ(run.ExitCode, 2);
        // A case that begins with the program's name is a complete message and is compared whole.
        // The others give just the option's name, which must occur somewhere in stderr.
        if (err.starts_with("tessaran-cli:")) {
            EXPECT_EQ(run.Err, err);
        } else {
            EXPECT_NE(run.Err.find(err), std::string::npos) << run.Err;
        }
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"u.kro"});  // nothing written
}
