// KRO files whose header gives a side of 4294967295 pixels, the most it
// holds: every output format either takes them or refuses them before
// reading, naming the file, and leaves no hidden file behind.
#include "core/memory_budget.hpp"

#include "background_cli.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t Most = 4294967295u;

struct TFormatCase {
    std::vector<std::string> Options;
    const char* Extension;  // what follows NAME_WxH in the output's name beside the KRO file
};

const TFormatCase Formats[] = {
    {{"--format", "raw"}, ".raw"},         {{"--format", "tiff"}, ".tif"},
    {{"--format", "psb"}, ".psb"},         {{"--format", "dzi"}, ".dzi"},
    {{"--format", "iiif"}, "_iiif"},       {{"--format", "zoomify"}, "_zoomify"},
    {{"--format", "dzi", "--container", "zip"}, ".zip"},
};

TProgramRun Convert(const std::string& kro, const std::vector<std::string>& options)
{
    std::vector<std::string> args{"convert", kro, "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    return RunProgram(TESSARAN_CLI, args);
}

// A run on one of the KRO files of HugeKros.
struct THugeCase {
    const char* Kro;
    std::vector<std::string> Options;
    const char* Output;
};

// "wide.kro" of 4294967295 x 1 pixels and "tall.kro" of 1 x 4294967295,
// complete, sparse: 17 GB that read as zeros.
void WriteHugeKros(const TTempDir& dir)
{
    WriteSparseKro(dir / "wide.kro", Most, 1, 8, std::uint64_t(Most) * 4);
    WriteSparseKro(dir / "tall.kro", 1, Most, 8, std::uint64_t(Most) * 4);
}

bool IsPyramid(const TFormatCase& format)
{
    return format.Options[1] != "raw" && format.Options[1] != "tiff" && format.Options[1] != "psb";
}

} // namespace

TEST(CliHugeSides, ShortFileOfASide4294967295FailsInEveryFormatLeavingNothingHidden)
{
    struct TShape {
        std::uint32_t Width, Height;
    };
    for (const TShape shape : {TShape{Most, 1}, TShape{1, Most}})
        for (const TFormatCase& format : Formats) {
            const std::string size = std::to_string(shape.Width) + "X" + std::to_string(shape.Height);
            SCOPED_TRACE(size + " " + format.Options[1] + " " + format.Extension);
            TTempDir dir;
            // 120 bytes: the header and 25 pixels.
            WriteKro(dir / "huge.kro", shape.Width, shape.Height, 8, std::vector<std::uint8_t>(100, 7));
            const std::string output = dir / ("huge_" + size + format.Extension);
            const TProgramRun run = Convert(dir / "huge.kro", format.Options);

            EXPECT_EQ(run.ExitCode, 1) << run.Err;
            // Refused before reading, as with a complete file (below).
            const bool refusedWide = IsPyramid(format) && shape.Width == Most;
            const bool refusedTiff = format.Options[1] == "tiff" &&
                                     (shape.Height == Most || !OutputMemoryFault(std::uint64_t(Most) * 3).empty());
            if (refusedWide || refusedTiff || format.Options[1] == "psb") {
                EXPECT_NE(run.Err.find("\"" + output + "\""), std::string::npos) << run.Err;
            } else {
                EXPECT_NE(run.Err.find("The KRO file \"" + dir / "huge.kro" + "\" holds fewer pixels"),
                          std::string::npos)
                    << run.Err;
            }
            if (refusedWide) {
                EXPECT_NE(run.Err.find("pixels wide"), std::string::npos) << run.Err;
            }
            // A RAW file keeps the whole rows there are, named by them (none of
            // the wide image's, 25 of the tall one's); nothing else stays.
            std::set<std::string> expected{"huge.kro"};
            if (format.Options[1] == "raw")
                expected.insert(shape.Width == Most ? "huge_4294967295X0.raw" : "huge_1X25.raw");
            EXPECT_EQ(FolderNames(dir.Path()), expected);
        }
}

TEST(CliHugeSides, SizesNoOutputCanHoldAreRefusedBeforeAnythingIsRead)
{
    // Complete sparse files, so only a refusal before the first block ends
    // the run at once. A Photoshop file is at most 300000 pixels a side;
    // libtiff counts at most 4294967294 rows; a pyramid holds tile rows of
    // the whole width, here terabytes.
    TTempDir dir;
    WriteHugeKros(dir);
    std::vector<THugeCase> cases{
        {"wide.kro", {"--format", "psb"}, "wide_4294967295X1.psb"},
        {"tall.kro", {"--format", "psb"}, "tall_1X4294967295.psb"},
        {"tall.kro", {"--format", "tiff"}, "tall_1X4294967295.tif"},
        {"wide.kro", {"--format", "dzi"}, "wide_4294967295X1.dzi"},
        {"wide.kro", {"--format", "iiif"}, "wide_4294967295X1_iiif"},
        {"wide.kro", {"--format", "zoomify"}, "wide_4294967295X1_zoomify"},
        {"wide.kro", {"--format", "zoomify", "--container", "zip"}, "wide_4294967295X1_zoomify.zip"},
    };
    // A TIFF strip holds at least a row: 12.9 GB here, refused where that is
    // more than one output may hold.
    if (!OutputMemoryFault(std::uint64_t(Most) * 3).empty())
        cases.push_back({"wide.kro", {"--format", "tiff"}, "wide_4294967295X1.tif"});
    for (const THugeCase& test : cases) {
        SCOPED_TRACE(test.Output);
        const TProgramRun run = Convert(dir / test.Kro, test.Options);
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_NE(run.Err.find("\"" + dir / test.Output + "\""), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"tall.kro", "wide.kro"}));
    }
}

TEST(CliHugeSides, OutputsThatTakeASide4294967295StopOnASignalLeavingNothing)
{
    // Complete sparse files of 17 GB: each output that takes the size is
    // written with bounded memory until the signal comes.
    TTempDir dir;
    fs::create_directory(dir / "out");
    WriteHugeKros(dir);
    const THugeCase cases[] = {
        {"wide.kro", {"--format", "raw"}, "wide_4294967295X1.raw"},
        {"tall.kro", {"--format", "raw"}, "tall_1X4294967295.raw"},
        {"tall.kro", {"--format", "dzi"}, "tall_1X4294967295.dzi"},
        {"tall.kro", {"--format", "iiif"}, "tall_1X4294967295_iiif"},
        {"tall.kro", {"--format", "zoomify"}, "tall_1X4294967295_zoomify"},
        {"tall.kro", {"--format", "dzi", "--container", "zip"}, "tall_1X4294967295.zip"},
    };
    int signalNumber = SIGINT;
    for (const THugeCase& test : cases) {
        SCOPED_TRACE(test.Output);
        std::vector<std::string> args{"convert", dir / test.Kro, "--quiet"};
        args.insert(args.end(), test.Options.begin(), test.Options.end());
        TBackgroundCli cli(args, dir / "out");
        // Once pixels are in the hidden output: a file with bytes, or a
        // pyramid's folder with a tile.
        ASSERT_TRUE(WaitFor([&] {
            const std::string hidden = HiddenFileFor(dir / test.Output);
            std::error_code error;
            if (hidden.empty()) return false;
            if (!fs::is_directory(hidden, error)) return fs::file_size(hidden, error) > 0 && !error;
            for (const auto& entry : fs::recursive_directory_iterator(hidden, error))
                if (entry.is_regular_file(error)) return true;
            return false;
        }));
        signalNumber = signalNumber == SIGINT ? SIGTERM : SIGINT;
        EXPECT_EQ(cli.StopWith(signalNumber), 128 + signalNumber) << cli.Err();
        EXPECT_NE(cli.Err().find("interrupted"), std::string::npos) << cli.Err();
        EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"out", "tall.kro", "wide.kro"}));
    }
}

TEST(CliHugeSides, WebpTilesBeyondWebpsSideAreWrongUsageBeforeReading)
{
    TTempDir dir;
    WriteKro(dir / "scan.kro", 20, 10, 8, PatternPixels(20, 10, 8));
    struct TCase {
        std::vector<std::string> Options;
        int ExitCode;
    };
    const TCase cases[] = {
        {{"--tile-size", "8192", "--overlap", "4096"}, 2},
        {{"--tile-size", "8000", "--overlap", "7999"}, 2},
        {{"--tile-size", "8191", "--overlap", "4096"}, 0},  // last: it writes the pyramid
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.Options));
        std::vector<std::string> options{"--format", "dzi", "--suffix", "webp"};
        options.insert(options.end(), test.Options.begin(), test.Options.end());
        const TProgramRun run = Convert(dir / "scan.kro", options);
        EXPECT_EQ(run.ExitCode, test.ExitCode) << run.Err;
        if (test.ExitCode == 2) {
            EXPECT_NE(run.Err.find("--suffix webp takes tiles of at most 16383 pixels a side"), std::string::npos)
                << run.Err;
            EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"scan.kro"});
        } else {
            EXPECT_TRUE(fs::is_regular_file(dir / "scan_20X10_files/0/0_0.webp"));
        }
    }
}
