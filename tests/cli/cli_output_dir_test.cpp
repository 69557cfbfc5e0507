// --output-dir on convert, tile and merge: the same names, in another folder;
// and several KRO files in one run of convert and tile.
#include "run_program.hpp"
#include "test_files.hpp"
#include "tile_sets.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

std::vector<std::string> Joined(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace

// The input's folder cannot be written: with --output-dir every command
// writes into the chosen folder, names with blanks, quotes and the like
// as they are, and leaves the input's folder as it was.
TEST(CliOutputDir, EveryCommandWritesItsFilesIntoTheFolderUnderTheSameNames)
{
    TTempDir dir;
    const std::string input = dir / "in [ro]";
    const std::string output = dir / "out 'a' \"b\" $c `d` 50%";
    fs::create_directory(input);
    fs::create_directory(output);
    const std::string kro = input + "/scan.kro";
    const auto pixels = PatternPixels(250, 120, 8);
    WriteKro(kro, 250, 120, 8, pixels);
    ::chmod(input.c_str(), 0555);
    const bool enforced = ::access(input.c_str(), W_OK) != 0;  // root writes anywhere

    for (const std::string& folder : {output, output + "/"}) {
        const TProgramRun convert = Cli({"convert", kro, "--output-dir", folder, "--format", "tiff"});
        EXPECT_EQ(convert.ExitCode, 0) << convert.Err;
        EXPECT_EQ(convert.Out, output + "/scan_250X120.tif\n");
    }

    const TProgramRun tile = Cli({"tile", "--output-dir", output, "--size", "100x100", kro});
    EXPECT_EQ(tile.ExitCode, 0) << tile.Err;
    const std::vector<std::string> tiles{
        output + "/scan_100X100_x1y1.raw", output + "/scan_100X100_x2y1.raw", output + "/scan_50X100_x3y1.raw",
        output + "/scan_100X20_x1y2.raw",  output + "/scan_100X20_x2y2.raw",  output + "/scan_50X20_x3y2.raw"};
    std::string listed;
    for (const std::string& file : tiles) listed += file + "\n";
    EXPECT_EQ(tile.Out, listed);

    const std::string merged = dir / "merged";
    fs::create_directory(merged);
    const TProgramRun merge = Cli(Joined({"merge", "--grid", "3x2", "--output-dir", merged}, tiles));
    EXPECT_EQ(merge.ExitCode, 0) << merge.Err;
    EXPECT_EQ(merge.Out, merged + "/scan_250X120.raw\n");
    EXPECT_EQ(FirstDifference(ReadAll(merged + "/scan_250X120.raw"), ExpectedRaw(pixels, 8)), "");

    ::chmod(input.c_str(), 0755);
    if (enforced) {
        EXPECT_EQ(FolderNames(input), std::set<std::string>{"scan.kro"});
        ::chmod(input.c_str(), 0555);
        const TProgramRun beside = Cli({"convert", kro});
        EXPECT_EQ(beside.ExitCode, 1);
        EXPECT_NE(beside.Err.find(input + "/scan_250X120.raw"), std::string::npos) << beside.Err;
        ::chmod(input.c_str(), 0755);
    }
}

TEST(CliOutputDir, AFolderThatIsNotThereIsAUsageErrorAndWritesNothing)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 4, 4, 8, PatternPixels(4, 4, 8));
    WriteAll(dir / "img_4X4_x1y1.raw", std::vector<std::uint8_t>(48, 1));
    const std::vector<std::vector<std::string>> usages = {
        {"convert", dir / "img.kro", "--output-dir", dir / "none"},
        {"tile", dir / "img.kro", "--output-dir", dir / "img.kro"},
        {"merge", "--grid", "1x1", "--output-dir", dir / "none", dir / "img_4X4_x1y1.raw"},
        {"convert", dir / "img.kro", "--output-dir"},
    };
    for (const auto& args : usages) {
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.Err.find("--output-dir"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"img.kro", "img_4X4_x1y1.raw"}));
    for (const char* command : {"convert", "tile", "merge"})
        EXPECT_NE(Cli({command, "--help"}).Out.find("--output-dir DIR"), std::string::npos) << command;
}

// Each file is done in turn with the same options; one that fails is
// reported and the rest go on; the exit status is the worst.
TEST(CliManyFiles, ConvertAndTileDoEachFileAndExitWithTheWorstStatus)
{
    TTempDir dir;
    const auto small = PatternPixels(30, 20, 16);
    WriteKro(dir / "a.kro", 30, 20, 16, small);
    WriteKro(dir / "b c.kro", 30, 20, 16, small);
    WriteAll(dir / "bad.kro", {1, 2, 3});
    WriteKro(dir / "tiny.kro", 5, 5, 16, PatternPixels(5, 5, 16));

    const TProgramRun both = Cli({"convert", "--format", "tiff", dir / "a.kro", dir / "b c.kro"});
    EXPECT_EQ(both.ExitCode, 0) << both.Err;
    EXPECT_EQ(both.Out, dir / "a_30X20.tif" + "\n" + dir / "b c_30X20.tif" + "\n");

    const TProgramRun oneBad = Cli({"convert", dir / "bad.kro", dir / "a.kro", dir / "missing.kro", dir / "b c.kro"});
    EXPECT_EQ(oneBad.ExitCode, 1);
    EXPECT_EQ(oneBad.Out, dir / "a_30X20.raw" + "\n" + dir / "b c_30X20.raw" + "\n");
    EXPECT_NE(oneBad.Err.find(dir / "bad.kro"), std::string::npos) << oneBad.Err;
    EXPECT_NE(oneBad.Err.find(dir / "missing.kro"), std::string::npos) << oneBad.Err;
    EXPECT_EQ(FirstDifference(ReadAll(dir / "b c_30X20.raw"), ExpectedRaw(small, 16)), "");

    // A region outside one image is wrong usage for that one: worse than a
    // failure, and the others are still done.
    const TProgramRun usage =
        Cli({"convert", "--region", "10,10,10,10", dir / "tiny.kro", dir / "bad.kro", dir / "a.kro"});
    EXPECT_EQ(usage.ExitCode, 2);
    EXPECT_EQ(usage.Out, dir / "a_10X10_at_10_10.raw" + "\n");

    const TProgramRun tiles = Cli({"tile", "--size", "20x20", dir / "a.kro", dir / "bad.kro", dir / "b c.kro"});
    EXPECT_EQ(tiles.ExitCode, 1);
    EXPECT_EQ(tiles.Out, dir / "a_20X20_x1y1.raw" + "\n" + dir / "a_10X20_x2y1.raw" + "\n" +
                             dir / "b c_20X20_x1y1.raw" + "\n" + dir / "b c_10X20_x2y1.raw" + "\n");
    EXPECT_NE(tiles.Err.find(dir / "bad.kro"), std::string::npos) << tiles.Err;

    // A wrong tile size is wrong for every file: nothing is done.
    const TProgramRun wrongSize = Cli({"tile", "--size", "0x20", dir / "a.kro", dir / "b c.kro"});
    EXPECT_EQ(wrongSize.ExitCode, 2);
    EXPECT_EQ(wrongSize.Out, "");
}

// Two inputs of one name written into one folder, or one file given twice
// under two spellings: the second is left out, saying which output of the
// run it would replace, and that output stays the first input's; the rest
// of the run goes on, and the run ends with 1.
TEST(CliOutputDir, ASecondInputOfTheSameNameIsLeftOutRatherThanReplacingTheFirst)
{
    TTempDir dir;
    for (const std::string folder : {"a", "b", "c", "out"}) fs::create_directory(dir / folder);
    WriteKro(dir / "a/scan.kro", 16, 8, 8, PatternPixels(16, 8, 8));
    const std::vector<std::uint8_t> other(16 * 8 * 4, 9);
    WriteKro(dir / "b/scan.kro", 16, 8, 8, other);
    WriteKro(dir / "c/other.kro", 16, 8, 8, other);
    const std::string out = dir / "out";
    struct TCase {
        std::vector<std::string> Command;
        std::string FirstOutput;  // of a/scan.kro, in out/
        std::string LastOutput;   // of c/other.kro, in out/
    };
    const TCase cases[] = {
        {{"convert"}, "scan_16X8.raw", "other_16X8.raw"},
        {{"convert", "--format", "iiif"}, "scan_16X8_iiif", "other_16X8_iiif"},
        {{"tile", "--size", "8x8"}, "scan_8X8_x1y1.raw", "other_8X8_x1y1.raw"},
        {{"preview"}, "scan_preview.png", "other_preview.png"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command.front());
        fs::remove_all(out);
        fs::create_directory(out);
        const TProgramRun run = Cli(Joined(c.Command, {"--quiet", "--output-dir", out, dir / "a/scan.kro",
                                                       dir / "b/scan.kro", dir / "c/other.kro"}));
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_NE(run.Out.find(out + "/" + c.FirstOutput + "\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find(out + "/" + c.LastOutput + "\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find("\"" + dir / "b/scan.kro" + "\" is left out: its output \"" + out + "/scan_"),
                  std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("has the name of the output of \"" + dir / "a/scan.kro" + "\""), std::string::npos)
            << run.Err;
        // Every name printed once: nothing was written twice.
        std::set<std::string> printed;
        std::istringstream lines(run.Out);
        for (std::string line; std::getline(lines, line);) EXPECT_TRUE(printed.insert(line).second) << line;
    }
    // The RAW file is still the first input's.
    Cli({"convert", "--quiet", "--output-dir", out, dir / "a/scan.kro", dir / "b/scan.kro"});
    EXPECT_EQ(ReadAll(out + "/scan_16X8.raw"), ExpectedRaw(PatternPixels(16, 8, 8), 8));

    // One file twice, beside itself, under two spellings of its folder.
    const TProgramRun twice = Cli({"convert", "--quiet", dir / "a/scan.kro", dir / "a/../a/scan.kro"});
    EXPECT_EQ(twice.ExitCode, 1);
    EXPECT_EQ(twice.Out, dir / "a/scan_16X8.raw\n");
    EXPECT_NE(twice.Err.find("\"" + dir / "a/../a/scan.kro" + "\" is left out"), std::string::npos) << twice.Err;
}
