/*
 * These tests run the command-line program's tile command as a separate process and judge it by
 * its exit code, its two output streams and the files it leaves. Most write a small KRO image into
 * a temporary folder, tile it, and compare the tiles with rectangles cut from the expected
 * whole-image RAW. Tiles are expected row by row, left to right, with the last column and row
 * keeping whatever is left over. Failed runs give 1 and wrong usage 2, and both are checked for
 * files that should not have stayed behind.
 */
#include "psd_decode.hpp"
#include "run_program.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// The w x h rectangle at (x, y) of a whole-image RAW of `width` pixels a row.
std::vector<std::uint8_t> Rectangle(const std::vector<std::uint8_t>& raw, std::size_t width, std::size_t pixelBytes,
                                    std::size_t x, std::size_t y, std::size_t w, std::size_t h)
{
    std::vector<std::uint8_t> out;
    for (std::size_t row = y; row < y + h; ++row) {
        // The offset is (row * width + x) * pixelBytes. The caller must keep the rectangle inside
        // the image, since nothing here checks it.
        const auto begin = raw.begin() + std::ptrdiff_t((row * width + x) * pixelBytes);
        out.insert(out.end(), begin, begin + std::ptrdiff_t(w * pixelBytes));
    }
    return out;
}

} // namespace

TEST(CliTile, WritesTheTilesAndPrintsTheirNames)
{
    TTempDir dir;
    const std::string kro = dir / "scan 'a' $b.kro";
    const auto pixels = PatternPixels(5, 3, 16);
    WriteKro(kro, 5, 3, 16, pixels);
    const TProgramRun run = Cli({"tile", kro, "--size", "3x2"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");  // no progress bar when stderr is no terminal
    const std::string stem = dir / "scan 'a' $b";
    EXPECT_EQ(run.Out, stem + "_3X2_x1y1.raw\n" + stem + "_2X2_x2y1.raw\n" + stem + "_3X1_x1y2.raw\n" + stem +
                           "_2X1_x2y2.raw\n");
    const auto whole = ExpectedRaw(pixels, 16);
    // The 5 x 3 image has 6 bytes a pixel at 16 bits. The two tiles checked are the one right of
    // the first, starting at column 3, and the one below it, starting at row 2; both are smaller
    // than 3 x 2 because the image ends there.
    EXPECT_EQ(ReadAll(stem + "_2X2_x2y1.raw"), Rectangle(whole, 5, 6, 3, 0, 2, 2));
    EXPECT_EQ(ReadAll(stem + "_3X1_x1y2.raw"), Rectangle(whole, 5, 6, 0, 2, 3, 1));
}

TEST(CliTile, DefaultTileSizeIs10000By10000)
{
    TTempDir dir;
    const std::string kro = dir / "big.kro";
    // 10001 is one column more than the default width, so the second tile is a single pixel wide.
    // The 2 rows are far below the default height and make one tile row.
    WriteSparseKro(kro, 10001, 2, 8, 10001 * 2 * 4);
    const TProgramRun run = Cli({"tile", "--quiet", kro});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, dir / "big_10000X2_x1y1.raw\n" + dir / "big_1X2_x2y1.raw\n");
}

TEST(CliTile, PhotoshopTilesReplaceTheRawTilesAndHoldTheirPixels)
{
    struct TCase {
        std::uint32_t Width, Height, Bits;
        std::string Size;
        std::vector<std::string> Tiles;  // left to right, top to bottom
        std::uint32_t TileWidth, TileHeight;
    };
    // The first two cases leave narrower or lower tiles at the right and bottom. The third is
    // 30001 pixels wide, one more than the 30000 a PSD file may have, so its tiles must be .psb.
    const TCase cases[] = {
        {3, 2, 8, "2x2", {"p_2X2_x1y1.psd", "p_1X2_x2y1.psd"}, 2, 2},
        {3, 3, 16, "2x2", {"p_2X2_x1y1.psd", "p_1X2_x2y1.psd", "p_2X1_x1y2.psd", "p_1X1_x2y2.psd"}, 2, 2},
        {30001, 2, 16, "30001x1", {"p_30001X1_x1y1.psb", "p_30001X1_x1y2.psb"}, 30001, 1},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Size + ", " + std::to_string(test.Bits) + " bits");
        TTempDir dir;
        const std::string kro = dir / "p.kro";
        const auto pixels = PatternPixels(test.Width, test.Height, test.Bits);
        WriteKro(kro, test.Width, test.Height, test.Bits, pixels);
        const TProgramRun run = Cli({"tile", kro, "--size", test.Size, "--psd"});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        std::string listed;
        std::set<std::string> files{"p.kro"};
        for (const std::string& tile : test.Tiles) {
            listed += dir / tile + "\n";
            files.insert(tile);
        }
        EXPECT_EQ(run.Out, listed);
        EXPECT_EQ(FolderNames(dir.Path()), files);
        const auto whole = ExpectedRaw(pixels, test.Bits);
        // `n` moves through the tile names in step with the two loops, rows outside and columns
        // inside, so each name is decoded against its own rectangle. at() throws if the loops give
        // more tiles than the case lists.
        std::size_t n = 0;
        for (std::uint32_t y = 0; y < test.Height; y += test.TileHeight)
            for (std::uint32_t x = 0; x < test.Width; x += test.TileWidth) {
                // The last column and row take what remains: for a width of 3 and tiles of 2, the
                // tile at x = 2 is 1 pixel wide.
                const std::uint32_t w = std::min(test.TileWidth, test.Width - x);
                const std::uint32_t h = std::min(test.TileHeight, test.Height - y);
                const TDecodedPsd decoded = DecodeWithPsdTools(dir / test.Tiles.at(n++));
                EXPECT_EQ(decoded.Description, ExpectedPsdDescription(w, h, test.Bits, true));
                // Three samples of Bits / 8 bytes make a pixel, 3 bytes at 8 bits and 6 at 16.
                EXPECT_EQ(FirstDifference(decoded.Samples,
                                          Rectangle(whole, test.Width, test.Bits / 8 * 3, x, y, w, h)),
                          "");
            }
    }
}

TEST(CliTile, PhotoshopTilesLeaveTheRawTilesOfAnEarlierTilingAsTheyWere)
{
    // RAW tiles written earlier may hold edits: a Photoshop tiling of the
    // same places writes its own files beside them and removes none.
    TTempDir dir;
    const std::string kro = dir / "a.kro";
    WriteKro(kro, 5, 3, 8, PatternPixels(5, 3, 8));
    ASSERT_EQ(Cli({"tile", kro, "--size", "3x2"}).ExitCode, 0);
    const std::vector<std::string> raws = {"a_3X2_x1y1.raw", "a_2X2_x2y1.raw", "a_3X1_x1y2.raw", "a_2X1_x2y2.raw"};
    std::map<std::string, std::vector<std::uint8_t>> edited;
    for (const std::string& raw : raws) {
        std::vector<std::uint8_t> bytes = ReadAll(dir / raw);
        // 255 - byte differs from byte for each value, as 255 is odd, so the edited file cannot
        // equal a freshly written one. A tiling that rewrote the RAW tiles would be noticed.
        for (std::uint8_t& byte : bytes) byte = std::uint8_t(255 - byte);
        WriteAll(dir / raw, bytes);
        edited[raw] = bytes;
    }
    const TProgramRun run = Cli({"tile", kro, "--size", "3x2", "--psd"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    std::set<std::string> expected{"a.kro", "a_3X2_x1y1.psd", "a_2X2_x2y1.psd", "a_3X1_x1y2.psd", "a_2X1_x2y2.psd"};
    for (const std::string& raw : raws) {
        expected.insert(raw);
        EXPECT_EQ(ReadAll(dir / raw), edited[raw]) << raw;
    }
    EXPECT_EQ(FolderNames(dir.Path()), expected);
}

TEST(CliTile, FailuresExitWithOne)
{
    TTempDir dir;
    // A full disk: neither the Photoshop tile nor its RAW stand-in can be
    // written; not a success. An earlier Photoshop file of its name stays.
    WriteKro(dir / "full.kro", 3, 1, 8, PatternPixels(3, 1, 8));
    OnSmallDisk(64 * 1024, [&](const std::string& folder) {
        const std::string full = folder + "/full.kro";
        // The link lets the output go to the small disk, beside the link, while the image itself
        // stays in the other folder and takes no room there.
        fs::create_symlink(dir / "full.kro", full);
        const std::vector<std::uint8_t> earlier = {'8', 'B', 'P', 'S'};
        WriteAll(folder + "/full_3X1_x1y1.psd", earlier);
        // This has to come last: the link and the earlier file need space of their own, and after
        // this none is left.
        FillDiskLeaving(folder, 0);
        // --overwrite: the earlier file is replaced even if edited, and kept by the failure.
        const TProgramRun fullRun = Cli({"tile", full, "--size", "3x1", "--psd", "--overwrite"});
        EXPECT_EQ(fullRun.ExitCode, 1);
        EXPECT_EQ(fullRun.Out, "");
        EXPECT_NE(fullRun.Err.find("Unable to write to file \"" + folder + "/full_3X1_x1y1.raw\": No space left on device"),
                  std::string::npos)
            << fullRun.Err;
        EXPECT_EQ(ReadAll(folder + "/full_3X1_x1y1.psd"), earlier);
        // Neither a temporary file nor a partly written tile may remain after the failure.
        EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"full.kro", "full_3X1_x1y1.psd"}));
    });
    TProgramRun run;

    // A truncated file: only its complete tiles are left and listed, the
    // run failed.
    const std::string cut = dir / "cut.kro";
    // The header declares 4 rows, but pixels are given for 3. Tiles of 2 x 2 need rows 0 and 1 for
    // the first tile row, which is complete, and rows 2 and 3 for the second, where row 3 is
    // missing.
    WriteKro(cut, 2, 4, 8, PatternPixels(2, 3, 8));
    run = Cli({"tile", cut, "--size", "2x2"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, dir / "cut_2X2_x1y1.raw\n");
    EXPECT_EQ(run.Err, "tessaran-cli: The file \"" + cut + "\" is truncated: only 3 of the image's 4 rows are present.\n"
                       "The incomplete tiles of tile row 2 were removed.\n");
    EXPECT_FALSE(fs::exists(dir / "cut_2X2_x1y2.raw"));

    // Missing file, refused header, a tile that cannot be created.
    run = Cli({"tile", dir / "none.kro"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("none.kro"), std::string::npos);
    WriteAll(dir / "bad.kro", KroHeaderBytes(4, 4, 12));
    run = Cli({"tile", dir / "bad.kro"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "tessaran-cli: Image must be 8 or 16 bits! \"" + dir / "bad.kro" + "\" has 12 bits per sample\n");
    // The tile of the run above has to be removed first, because a folder cannot be created where
    // a file of that name stands.
    fs::remove(dir / "cut_2X2_x1y1.raw");
    fs::create_directory(dir / "cut_2X2_x1y1.raw");
    run = Cli({"tile", cut, "--size", "2x2"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "tessaran-cli: Unable to create file \"" + dir / "cut_2X2_x1y1.raw" + "\": Is a directory\n");
}

TEST(CliTile, UsageErrorsExitWithTwo)
{
    TTempDir dir;
    const std::string kro = dir / "u.kro";
    WriteKro(kro, 2, 2, 8, PatternPixels(2, 2, 8));
    // An empty second string means that some message must appear but its wording is not compared.
    // The sizes 0 and 65536 lie just outside the range from 1 to 65535, while "100" and "ax5" are
    // not of the form WIDTHxHEIGHT at all.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"tile"}, ""},
        {{"tile", kro, "--size", "100"}, "tessaran-cli: --size must be WIDTHxHEIGHT in pixels, for example 1000x1000\n"},
        {{"tile", kro, "--size", "ax5"}, "tessaran-cli: --size must be WIDTHxHEIGHT in pixels, for example 1000x1000\n"},
        {{"tile", kro, "--size", "0x5"}, "tessaran-cli: Tile width must be a number from 1 to 65535!\n"},
        {{"tile", kro, "--size", "5x65536"}, "tessaran-cli: Tile height must be a number from 1 to 65535!\n"},
        {{"tile", kro, "--frobnicate"}, ""},
    };
    for (const auto& [args, err] : cases) {
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 2) << args.back();
        EXPECT_FALSE(run.Err.empty());
        if (!err.empty()) {
            EXPECT_EQ(run.Err, err);
        }
    }
    // Nothing was written: only u.kro is there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(CliTile, ProgressBarOnlyOnATerminal)
{
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the program a terminal";
    TTempDir dir;
    const std::string kro = dir / "t.kro";
    WriteKro(kro, 4, 4, 8, PatternPixels(4, 4, 8));
    // script(1) runs the command on a pseudo-terminal and copies what it shows.
    const std::string command = std::string("'") + TESSARAN_CLI + "' tile '" + kro + "' --size 2x2";
    // -q leaves out script's own start and end lines, -e passes on the command's exit code, which
    // the next check relies on, and -c gives the command. The recording goes to /dev/null.
    const TProgramRun shown = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
    EXPECT_EQ(shown.ExitCode, 0) << shown.Out;
    EXPECT_NE(shown.Out.find("t.kro [####################] 100%"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find(" s  Tiling completed"), std::string::npos) << shown.Out;
    // With a terminal still present, it is --quiet that must silence the bar. The tile names are
    // still printed, and both streams arrive in Out because the terminal shows them together.
    const TProgramRun quiet = RunProgram("/usr/bin/script", {"-qec", command + " --quiet", "/dev/null"});
    EXPECT_EQ(quiet.Out.find("Tiling completed"), std::string::npos) << quiet.Out;
    EXPECT_NE(quiet.Out.find("t_2X2_x2y2.raw"), std::string::npos) << quiet.Out;
}
