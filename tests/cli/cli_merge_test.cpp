/*
 * Runs the merge command of tessaran-cli as a child process on tiles written into a temporary
 * folder, then checks the exit status, what was printed and which files remain. Arguments pass
 * through the two small helpers below, except where a test needs a terminal or the process id to
 * send a signal. The statuses keep three outcomes apart: 0 for a finished merge, 1 for files that
 * cannot be merged, 2 for wrong usage; an interrupt gives 128 plus the signal number. Where an
 * output could satisfy a later check by mistake, the test removes it first.
 */
#include "tile_sets.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves it to the program to declare this; posix_spawn needs it to hand the child the same
// environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The arguments are taken by value, so putting the command name in front leaves the caller's list
// as it was.
TProgramRun Cli(std::vector<std::string> args)
{
    args.insert(args.begin(), "merge");
    return RunProgram(TESSARAN_CLI, args);
}

// Options come first and the tiles follow in the order given, so a test decides the order the
// program sees.
std::vector<std::string> WithTiles(std::vector<std::string> args, const std::vector<std::string>& tiles)
{
    args.insert(args.end(), tiles.begin(), tiles.end());
    return args;
}

} // namespace

TEST(CliMerge, MergesTheTilesAndPrintsTheOutputPath)
{
    TTempDir dir;
    // Quotes, a dollar sign, backticks, a backslash, a percent sign and brackets would be altered
    // by a shell, a format string or a pattern match. The printed path must still match byte for
    // byte.
    const fs::path folder = dir.Path() / "a 'b' \"c\" $d `e` \\f %d [g]";
    fs::create_directories(folder);
    // 250 x 120 pixels in tiles of 100 x 100 make 3 columns and 2 rows; the last column is 50 wide
    // and the last row 20 high, so uneven edges are merged too.
    const TTileSet tiles = WriteRawTiles((folder / "s c'a\"n$`x`").string(), 250, 120, 100, 100, 6);
    // Reversed, the files would give a scrambled picture if their places came from the order of
    // the arguments; the names have to decide.
    const std::vector<std::string> reversed(tiles.Files.rbegin(), tiles.Files.rend());
    const std::string output = (folder / "s c'a\"n$`x`_250X120.raw").string();
    for (const auto& options : {std::vector<std::string>{"--grid", "3x2"}, {"--grid", "3X2", "--quiet"}}) {
        const TProgramRun run = Cli(WithTiles(options, reversed));
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, output + "\n");
        EXPECT_EQ(run.Err, "");  // no progress bar without a terminal
        EXPECT_EQ(FirstDifference(ReadAll(output), tiles.Whole), "");
        // Without this the second round could pass on the file the first one wrote.
        fs::remove(output);
    }
}

// Without --grid the names give it: the largest column and row, and only
// when every position of that grid has its tile.
TEST(CliMerge, WithoutGridTakesTheGridFromTheNamesOrRefusesClearly)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    // Files are numbered row by row from 0, so index 4 is X=2 Y=2 and index 5 is X=3 Y=2.
    const std::vector<std::string> shuffled{tiles.Files[4], tiles.Files[0], tiles.Files[5],
                                            tiles.Files[2], tiles.Files[1], tiles.Files[3]};
    const TProgramRun run = Cli(shuffled);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, dir / "scan_250X120.raw" + "\n");
    EXPECT_EQ(FirstDifference(ReadAll(dir / "scan_250X120.raw"), tiles.Whole), "");
    // Gone before the refusals start, so that the check after them proves that none of them wrote
    // an output.
    fs::remove(dir / "scan_250X120.raw");

    const std::string none = dir / "none.raw";
    WriteAll(none, {1, 2, 3});
    // Same sizes and grid under another name: its second tile would fit beside the first tile of
    // "scan", and only the picture name tells them apart.
    const TTileSet other = WriteRawTiles(dir / "other", 250, 120, 100, 100, 3);
    struct Case {
        std::vector<std::string> Files;
        std::string Fault;
    };
    // The first case leaves out index 4 but keeps index 5, whose name still sets the grid to 3 x
    // 2; the gap is then found at X=2 Y=2.
    const Case refusals[] = {
        {{tiles.Files[0], tiles.Files[1], tiles.Files[2], tiles.Files[3], tiles.Files[5]},
         "no tile for X=2 Y=2 in a grid of 3 x 2: add that tile to the files"},
        {{tiles.Files[0], none},
         "\"" + none + "\" carries no grid position (_x<column>y<row>): give it back its name as the tiling wrote "
         "it, or leave it out"},
        {{tiles.Files[0], tiles.Files[0]},
         "\"" + tiles.Files[0] + "\" and \"" + tiles.Files[0] + "\" are both tile X=1 Y=1: leave one of them out"},
        {{tiles.Files[0], other.Files[1]},
         "\"" + tiles.Files[0] + "\" and \"" + other.Files[1] + "\" are tiles of two pictures (\"" +
             (dir / "scan") + "\" and \"" + (dir / "other") +
             "\"): merge the tiles of one picture at a time"},
    };
    for (const Case& c : refusals) {
        const TProgramRun refused = Cli(c.Files);
        EXPECT_EQ(refused.ExitCode, 1);
        // The grid given with --grid cannot help here: it is not offered.
        EXPECT_EQ(refused.Err, "tessaran-cli merge: the tile names make no complete grid: " + c.Fault + "\n");
        EXPECT_EQ(refused.Out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "scan_250X120.raw"));
    // A grid given still decides.
    EXPECT_EQ(Cli(WithTiles({"--grid", "2x3"}, tiles.Files)).ExitCode, 1);
}

TEST(CliMerge, PsdTilesMergeAndARefusedTileIsNamed)
{
    TTempDir dir;
    // 30 pixels in tiles of 20 give one tile 20 wide and one 10 wide, as the file names below
    // show.
    const TTileSet tiles = WritePsdTiles(dir / "scan", 30, 20, 20, 20, 8);
    const std::vector<std::string>& psds = tiles.Files;
    const TProgramRun run = Cli(WithTiles({"--grid", "2x1"}, psds));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, dir / "scan_30X20.raw" + "\n");
    EXPECT_EQ(FirstDifference(ReadAll(dir / "scan_30X20.raw"), tiles.Whole), "");
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"scan_20X20_x1y1.psd", "scan_10X20_x2y1.psd", "scan_30X20.raw"}));

    // A tile in CMYK: exit 1, the tile and what to do on stderr, no output left.
    fs::remove(dir / "scan_30X20.raw");
    // Overwrites the second tile under its own name and with its own size, 10 x 20, so that the
    // colour mode is what the merge has to refuse.
    WritePsdFixture("cmyk", 8, 1, 10, 20, psds[1]);
    const TProgramRun refused = Cli(WithTiles({"--grid", "2x1"}, psds));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Out, "");
    EXPECT_NE(refused.Err.find("\"" + psds[1] + "\" is in CMYK mode; Tessaran reads RGB images only: convert it to RGB"),
              std::string::npos)
        << refused.Err;
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"scan_20X20_x1y1.psd", "scan_10X20_x2y1.psd"}));
}

// A merge that completes with something to tell (a stale merged image
// replaced by the layers) says it on stderr and succeeds.
TEST(CliMerge, AStaleMergedImageReplacedByTheLayersIsToldOnStderr)
{
    TTempDir dir;
    const std::string tile = dir / "old_12X9_x1y1.psd";
    const std::vector<std::uint8_t> picture = WritePsdFixture("stale", 8, 1, 12, 9, tile);
    // The note is expected despite -q: quiet does not silence what the user has to know about the
    // result.
    const TProgramRun run = Cli({"--grid", "1x1", "-q", tile});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, dir / "old_12X9.raw" + "\n");
    EXPECT_EQ(run.Err, "tessaran-cli: Merge completed; the layers were merged in place of the out-of-date merged image of \"" +
                           tile + "\"\n");
    EXPECT_EQ(FirstDifference(ReadAll(dir / "old_12X9.raw"), picture), "");
}

TEST(CliMerge, RefusedMergesPrintTheMessageAndExitWithOne)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    std::vector<std::string> twice = tiles.Files;
    // The count stays at six and so matches 3 x 2; only comparing positions can reveal that X=3
    // Y=2 is missing and X=1 Y=1 is there twice.
    twice[5] = tiles.Files[0];
    struct Case {
        std::string grid;
        std::vector<std::string> files;
        std::string err;
    };
    // Six files are set against grids of 9, 4 and 70000 tiles. The number 99999999999 does not fit
    // in 32 bits and must be reported as the largest int, 2147483647; cut to its low 32 bits it
    // would read 1215752191.
    const Case cases[] = {
        {"3x3", tiles.Files, "One or more files are missing: 6 files chosen for a grid of 3 x 3\n"},
        {"2x2", tiles.Files, "Too many files selected: 6 files chosen for a grid of 2 x 2\n"},
        {"70000x1", tiles.Files, "Num of images must be between 0 and 65535: 6 files chosen for a grid of 70000 x 1\n"},
        {"99999999999x1", tiles.Files,
         "Num of images must be between 0 and 65535: 6 files chosen for a grid of 2147483647 x 1\n"},
        {"3x2", twice,
         "Tile X=3 Y=2 is missing from the selected files: \"" + tiles.Files[0] + "\" and \"" + tiles.Files[0] +
             "\" are both tile X=1 Y=1: leave one of them out\n"},
    };
    for (const Case& c : cases) {
        const TProgramRun run = Cli(WithTiles({"--grid", c.grid}, c.files));
        EXPECT_EQ(run.ExitCode, 1) << c.grid;
        EXPECT_EQ(run.Err, "tessaran-cli: " + c.err) << c.grid;
        EXPECT_EQ(run.Out, "") << c.grid;
    }

    // Seven bytes are too few for 100 x 100 pixels, so no bit depth can match the file.
    fs::resize_file(tiles.Files[0], 7);
    const TProgramRun noBits = Cli(WithTiles({"--grid", "3x2"}, tiles.Files));
    EXPECT_EQ(noBits.ExitCode, 1);
    EXPECT_EQ(noBits.Err, "tessaran-cli: Unable to find the bits per channel\n");
    EXPECT_FALSE(fs::exists(dir / "scan_250X120.raw"));

    // The name is well formed and fits the 1x1 grid, so the merge gets as far as opening the file,
    // and the system's reason ends the message.
    const TProgramRun missing = Cli({"--grid", "1x1", dir / "none_1X1_x1y1.raw"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(missing.Err, "tessaran-cli: Unable to open file \"" + dir / "none_1X1_x1y1.raw" +
                               "\": No such file or directory\n");
}

TEST(CliMerge, WrongUsageExitsWithTwo)
{
    // The test creates no tile of this name, yet the status must be 2 and not 1: the arguments are
    // judged before the files are opened. "3x00" shows that a zero written with two digits is
    // still a zero.
    const std::vector<std::vector<std::string>> usages = {
        {}, {"--grid", "3x2"}, {"--grid", "3", "a_1X1_x1y1.raw"}, {"--grid", "3x", "a_1X1_x1y1.raw"},
        {"--grid", "ax2", "a_1X1_x1y1.raw"}, {"--grid", "-1x2", "a_1X1_x1y1.raw"}, {"--grid", "3x2x1", "a_1X1_x1y1.raw"},
        // A grid of no tiles is wrong usage too.
        {"--grid", "0x0", "a_1X1_x1y1.raw"}, {"--grid", "0x2", "a_1X1_x1y1.raw"}, {"--grid", "3x00", "a_1X1_x1y1.raw"},
    };
    for (const auto& args : usages) {
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 2) << ::testing::PrintToString(args);
        EXPECT_FALSE(run.Err.empty());
        EXPECT_EQ(run.Out, "");
    }
    const TProgramRun help = RunProgram(TESSARAN_CLI, {"--help"});
    EXPECT_NE(help.Out.find("merge"), std::string::npos);
}

TEST(CliMerge, ShowsAProgressBarOnATerminal)
{
    TTempDir dir;
    const TTileSet tiles = WriteRawTiles(dir / "scan", 50, 40, 20, 20, 3);
    std::string command = std::string("'") + TESSARAN_CLI + "' merge --grid 3x2";
    // The command line goes through a shell, hence the single quotes around each path.
    for (const std::string& tile : tiles.Files) command += " '" + tile + "'";
    // script runs the command on a pseudo-terminal: -q drops its own messages, -e passes on the
    // command's exit status, and the typescript goes to /dev/null. Both output streams of the
    // merge arrive together in Out.
    const TProgramRun onTerminal = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
    EXPECT_EQ(onTerminal.ExitCode, 0) << onTerminal.Out;
    EXPECT_NE(onTerminal.Out.find("[####################] 100%"), std::string::npos) << onTerminal.Out;
    EXPECT_NE(onTerminal.Out.find(" s  Merge completed"), std::string::npos) << onTerminal.Out;
    const TProgramRun quiet = RunProgram("/usr/bin/script", {"-qec", command + " --quiet", "/dev/null"});
    // The terminal turns the newline into "\r\n". Comparing the whole output also shows that
    // --quiet leaves no trace of the bar.
    EXPECT_EQ(quiet.Out, dir / "scan_50X40.raw" + "\r\n");
}

// Ctrl-C stops the merge; the incomplete output goes.
TEST(CliMerge, AnInterruptRemovesTheIncompleteOutput)
{
    TTempDir dir;
    const std::string tile = dir / "big_30000X20000_x1y1.raw";
    WriteAll(tile, {});
    fs::resize_file(tile, 30000ULL * 20000 * 3);  // sparse: reads as zeros
    const std::string output = dir / "big_30000X20000.raw";

    // posix_spawn wants a list of non-const pointers that ends in a null pointer; the first entry
    // is the program's own name.
    std::vector<char*> argv{const_cast<char*>(TESSARAN_CLI), const_cast<char*>("merge"), const_cast<char*>("--grid"),
                            const_cast<char*>("1x1"), const_cast<char*>(tile.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Lies in the same folder as the tile, which is why the listing at the end includes it.
    const std::string errors = dir / "errors.txt";
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, TESSARAN_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Once a few lines are written, the merge is well under way.
    auto written = [&] {
        // As long as the hidden file does not exist, the size query reports an error instead of
        // throwing, and that counts as not yet written. A line is 30000 x 3 = 90000 bytes, so a
        // million bytes are about eleven lines.
        std::error_code error;
        const auto size = fs::file_size(HiddenFileFor(output), error);
        return !error && size >= 1000000;
    };
    // Bounds the wait, so the loop ends even if the output never grows; the steady clock ignores
    // changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The program has to catch the signal, clean up and exit by itself; a child killed by the
    // signal would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    // Read only after waitpid, when the child can write no more.
    const std::vector<std::uint8_t> said = ReadAll(errors);
    EXPECT_NE(std::string(said.begin(), said.end()).find("interrupted; nothing kept"), std::string::npos);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"big_30000X20000_x1y1.raw", "errors.txt"}));
    EXPECT_EQ(fs::file_size(tile), 30000ULL * 20000 * 3);
}

// Pyramid options that cannot stay bounded at the width the tiles make
// together are wrong usage, as convert tells them: exit 2 naming the
// option, before anything is read or written.
TEST(CliMerge, PyramidOptionsThatCannotBeBoundedAtTheTilesWidthAreWrongUsage)
{
    TTempDir dir;
    // Two tiles of zeros, 300000 pixels wide together, stored sparse.
    std::vector<std::string> tiles;
    for (const char* position : {"x1y1", "x2y1"}) {
        const std::string tile = dir / (std::string("wide_150000X300_") + position + ".raw");
        WriteAll(tile, {});
        fs::resize_file(tile, std::uintmax_t(150000) * 300 * 3);
        tiles.push_back(tile);
    }
    const TProgramRun refused = Cli(WithTiles({"--format", "dzi", "--suffix", "webp", "--quiet"}, tiles));
    EXPECT_EQ(refused.ExitCode, 2) << refused.Err;
    EXPECT_EQ(refused.Out, "");
    // The message has to name the option that helps and the output it was about.
    EXPECT_NE(refused.Err.find("--tile-size"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find(dir / "wide_300000X300.dzi"), std::string::npos) << refused.Err;
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"wide_150000X300_x1y1.raw", "wide_150000X300_x2y1.raw"}));

    // Smaller tiles fit: the same tiles merge, and exit 0.
    const TProgramRun merged =
        Cli(WithTiles({"--format", "dzi", "--suffix", "webp", "--tile-size", "32", "--overlap", "0", "--quiet"}, tiles));
    // Width and format are the same as in the refused run, so the refusal depended on the tile
    // size and overlap, not on the width alone.
    EXPECT_EQ(merged.ExitCode, 0) << merged.Err;
    EXPECT_EQ(merged.Out, dir / "wide_300000X300.dzi" + "\n");
}

// Overlapping tiles, one of them brightened: --seams cut keeps the
// brightening inside that tile's own part, blend (the default) fades it
// into the neighbour; a seams choice of neither kind is wrong usage.
TEST(CliMerge, SeamsCutOrBlendOverlappingTiles)
{
    TTempDir dir;
    // Two tiles with a seam at x = 30, each reaching 4 pixels past it, so both cover the 8 pixels
    // x = 26 ... 33.
    const std::uint32_t width = 60, height = 10, overlap = 4;
    std::vector<std::uint8_t> whole(width * height * 3, 100);
    const TTileSet tiles = WriteOverlappingRawTiles(
        dir / "scan", whole, {width, height, 30, 10, overlap, 3},
        [](std::vector<std::uint8_t>& pixels, std::uint32_t, std::uint32_t, std::uint32_t column, std::uint32_t) {
            // Columns count from 1, so this is the left tile: 180 against 100 makes the treatment
            // of the seam visible.
            if (column == 1)
                for (std::uint8_t& sample : pixels) sample = 180;
        });
    const std::string output = dir / "scan_60X10.raw";
    std::map<std::string, std::vector<std::uint8_t>> merged;
    // The upper-case spelling must be accepted, and the empty list leaves the choice to the
    // program.
    for (const std::vector<std::string>& seams :
         {std::vector<std::string>{"--seams", "cut"}, {"--seams", "BLEND"}, {}}) {
        SCOPED_TRACE(::testing::PrintToString(seams));
        const TProgramRun run = Cli(WithTiles(seams, tiles.Files));
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, output + "\n");
        merged[seams.empty() ? "default" : seams[1]] = ReadAll(output);
        fs::remove(output);
    }
    // Along a line: cut steps at x = 30, blend goes from 180 to 100 across
    // x = 26 ... 33, the right tile weighing (i + 0.5) / 8.
    std::vector<std::uint8_t> cutLine, blendLine;
    for (std::uint32_t x = 0; x < width; ++x) {
        cutLine.push_back(x < 30 ? 180 : 100);
        // At x = 26 the right tile weighs 0.0625, giving 175; at x = 29 and 30 the values are 145
        // and 135, at x = 33 it is 105. Each step is exactly 10, so rounding never has to settle a
        // half.
        const double right = x < 26 ? 0 : x >= 34 ? 1 : (double(x - 26) + 0.5) / 8;
        blendLine.push_back(std::uint8_t(std::lround(180 - 80 * right)));
    }
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) {
                // Samples lie row by row with three to a pixel: x = 1, y = 2, c = 0 is at (2 * 60
                // + 1) * 3 = 363.
                const std::size_t at = (y * width + x) * 3 + c;
                ASSERT_EQ(merged["cut"][at], cutLine[x]) << x;
                ASSERT_EQ(merged["BLEND"][at], blendLine[x]) << x;
            }
    EXPECT_EQ(merged["default"], merged["BLEND"]);

    const TProgramRun wrong = Cli(WithTiles({"--seams", "sideways"}, tiles.Files));
    EXPECT_EQ(wrong.ExitCode, 2);
    EXPECT_NE(wrong.Err.find("--seams"), std::string::npos) << wrong.Err;
    EXPECT_FALSE(fs::exists(output));
}
