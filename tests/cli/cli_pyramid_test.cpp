// convert and merge with --format dzi|iiif|zoomify and the pyramid options.
#include "pyramid_files.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// Every file under `folder`, by its path there, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> FilesUnder(const fs::path& folder)
{
    // The map is ordered by path, so the order in which the directory iterator meets the files has
    // no effect on a comparison of two results.
    std::map<std::string, std::vector<std::uint8_t>> files;
    // Keys are relative to `folder`, so trees written under two different folders compare equal
    // when their files do. Folders get no entry of their own, so an empty one does not show in the
    // result.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadAll(entry.path());
    return files;
}

} // namespace

// The worker pool's size changes nothing in what is written: one worker or
// seven, the pyramid's files are the same, byte for byte.
TEST(CliPyramid, OneOrSevenWorkerThreadsWriteTheSamePyramid)
{
    TTempDir dir;
    WriteKro(dir / "scan.kro", 500, 300, 8, PatternPixels(500, 300, 8));
    const char* before = std::getenv("TESSARAN_THREADS");
    // The text is copied because the setenv calls below may invalidate the pointer getenv
    // returned. From here on `before` only tells whether the variable was set at all, which
    // decides at the end between restoring and unsetting it.
    const std::string kept = before ? before : "";
    const std::vector<std::vector<std::string>> optionSets = {
        {"--format", "dzi"},
        {"--format", "dzi", "--suffix", "png", "--tile-size", "7", "--overlap", "3"},
        {"--format", "iiif", "--suffix", "webp", "--tile-size", "100"},
        {"--format", "zoomify", "--tile-size", "3"},  // bands cut into tasks of a few columns
    };
    for (const auto& options : optionSets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::map<std::string, std::vector<std::uint8_t>> written[2];
        for (int run = 0; run < 2; ++run) {
            const fs::path out = dir / ("threads" + std::to_string(run));
            fs::create_directory(out);
            // The worker count reaches the program through the environment, so it must be set
            // before Cli starts it. The last argument 1 makes setenv replace a value that is
            // already there; without it the second run would keep the first run's count.
            setenv("TESSARAN_THREADS", run == 0 ? "1" : "7", 1);
            std::vector<std::string> args{"convert", dir / "scan.kro", "--quiet", "--output-dir", out.string()};
            args.insert(args.end(), options.begin(), options.end());
            const TProgramRun convert = Cli(args);
            EXPECT_EQ(convert.ExitCode, 0) << convert.Err;
            written[run] = FilesUnder(out);
            // The bytes are already in `written`. The folder has to go because the next option set
            // uses the same two names, and files left from this one would be counted among its
            // own.
            fs::remove_all(out);
        }
        // Two empty maps would also be equal, so the comparison below means something only once
        // files are known to have been written.
        EXPECT_GT(written[0].size(), 3u);
        // The maps are compared inside EXPECT_TRUE so that a difference prints two file counts
        // instead of the bytes of both pyramids.
        EXPECT_TRUE(written[0] == written[1]) << written[0].size() << " files with 1 thread, " << written[1].size()
                                              << " with 7";
    }
    if (before) setenv("TESSARAN_THREADS", kept.c_str(), 1); else unsetenv("TESSARAN_THREADS");
}

TEST(CliPyramid, ConvertAndMergePrintThePyramidsPathAndWriteItBesideTheInput)
{
    TTempDir dir;
    // Quotes, a dollar sign, backticks, a percent sign and brackets have a meaning to shells,
    // format strings or patterns. The name must come through unchanged in the printed path and in
    // the files.
    const std::string stem = dir / "scan 'a' \"b\" $c `d` 50% [e]";
    WriteKro(stem + ".kro", 300, 200, 16, PatternPixels(300, 200, 16));
    struct TCase {
        std::vector<std::string> Options;
        const char* Printed;  // after the stem
        const char* Inside;   // a file that must be there, after the stem ("" none)
    };
    // The inner files follow from 300 x 200. DZI halves down to one pixel, so the full size is
    // level 9 (2^8 = 256 < 300 <= 512), and its names are column_row: with tiles of 100, 2_1 is
    // the last of 3 columns and 2 rows. Zoomify names are tier-column-row, so 1-1-0 is the
    // right-hand tile of the full-size tier.
    const TCase cases[] = {
        {{"--format", "dzi"}, "_300X200.dzi", "_300X200_files/9/1_0.jpg"},
        {{"--format", "DZI", "--suffix", "png", "--tile-size", "100", "--overlap", "2"}, "_300X200.dzi",
         "_300X200_files/9/2_1.png"},
        {{"--format", "iiif", "--suffix", "webp", "--quality", "90"}, "_300X200_iiif", "_300X200_iiif/info.json"},
        {{"--format", "zoomify"}, "_300X200_zoomify", "_300X200_zoomify/TileGroup0/1-1-0.jpg"},
        {{"--format", "zoomify", "--container", "zip"}, "_300X200_zoomify.zip", ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Printed);
        std::vector<std::string> args{"convert", stem + ".kro", "--quiet"};
        args.insert(args.end(), test.Options.begin(), test.Options.end());
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, stem + test.Printed + "\n");
        EXPECT_EQ(run.Err, "");
        EXPECT_TRUE(fs::exists(stem + test.Printed));
        if (*test.Inside) {
            EXPECT_TRUE(fs::is_regular_file(stem + test.Inside));
        }
        // A zip holds its HTML page inside, which the unzip listing below checks. The test
        // recognises that case by its last option, so "zip" has to stay at the end of its list.
        if (test.Options.back() != "zip") {
            const std::string main = stem + test.Printed;
            // The page replaces the extension of a .dzi, giving _300X200.html, but is added to the
            // full name of a folder, giving _300X200_iiif.html.
            EXPECT_TRUE(fs::exists(main.substr(0, main.size() - (main.ends_with(".dzi") ? 4 : 0)) + ".html"));
        }
    }
    const TProgramRun unzip = RunProgram("/usr/bin/unzip", {"-l", stem + "_300X200_zoomify.zip"});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Err;
    EXPECT_NE(unzip.Out.find("_300X200_zoomify/ImageProperties.xml"), std::string::npos) << unzip.Out;
    EXPECT_NE(unzip.Out.find("_300X200_zoomify.html"), std::string::npos) << unzip.Out;

    // The merge of the image's tiles writes the conversion's pyramid.
    ASSERT_EQ(Cli({"tile", stem + ".kro", "--size", "128x128"}).ExitCode, 0);
    // With tiles of 128 x 128, 300 is 128 + 128 + 44 and 200 is 128 + 72, hence a grid of 3 x 2
    // and the sizes in the names. The tiles are given row by row, left to right.
    const TProgramRun merge =
        Cli({"merge", "--grid", "3x2", "--format", "zoomify", "--quiet", stem + "_128X128_x1y1.raw",
             stem + "_128X128_x2y1.raw", stem + "_44X128_x3y1.raw", stem + "_128X72_x1y2.raw",
             stem + "_128X72_x2y2.raw", stem + "_44X72_x3y2.raw"});
    EXPECT_EQ(merge.ExitCode, 0) << merge.Err;
    EXPECT_EQ(merge.Out, stem + "_300X200_zoomify\n");
    EXPECT_EQ(FilesUnder(stem + "_300X200_zoomify").size(), 1u + 2u + 1u);  // properties, 2 + 1 tiles
}

TEST(CliPyramid, WrongValuesAndPyramidOptionsOfOtherFormatsAreUsageErrors)
{
    TTempDir dir;
    WriteKro(dir / "scan.kro", 30, 20, 8, PatternPixels(30, 20, 8));
    // Each case pairs options with text that stderr must contain. Some values lie just outside
    // what is accepted, such as an overlap of 8 on tiles of 8; others are sound but belong to
    // another format, such as --quality with no --format. The byte E9 alone at the end of a string
    // is not valid UTF-8.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--format", "dz"}, "--format"},
        {{"--format", "dzi", "--tile-size", "0"}, "--tile-size"},
        {{"--format", "dzi", "--tile-size", "9000"}, "--tile-size"},
        {{"--format", "dzi", "--overlap", "-1"}, "--overlap"},
        {{"--format", "dzi", "--tile-size", "8", "--overlap", "8"}, "--overlap"},
        {{"--format", "iiif", "--overlap", "1"}, "--overlap"},
        {{"--format", "zoomify", "--suffix", "gif"}, "--suffix"},
        {{"--format", "dzi", "--quality", "0"}, "--quality"},
        {{"--format", "dzi", "--quality", "101"}, "--quality"},
        {{"--format", "iiif", "--container", "tar"}, "--container"},
        {{"--format", "dzi", "--iiif-id", "https://x/y"}, "--iiif-id"},
        {{"--format", "tiff", "--tile-size", "256"}, "--tile-size"},
        {{"--quality", "80"}, "--quality"},
        {{"--format", "psb", "--container", "zip"}, "--container"},
        {{"--format", "iiif", "--iiif-id", "https://x/caf\xE9"}, "--iiif-id must be UTF-8 text"},
    };
    for (const auto& [options, named] : cases)
        for (const std::string command : {"convert", "merge"}) {
            std::vector<std::string> args{command};
            if (command == "merge") args.insert(args.end(), {"--grid", "1x1"});
            args.insert(args.end(), options.begin(), options.end());
            // The tile named for merge is never created, so exit code 2 also shows that wrong
            // options are reported ahead of a missing input.
            args.push_back(command == "merge" ? dir / "scan_30X20_x1y1.raw" : dir / "scan.kro");
            SCOPED_TRACE(::testing::PrintToString(args));
            const TProgramRun run = Cli(args);
            EXPECT_EQ(run.ExitCode, 2) << run.Err;
            EXPECT_NE(run.Err.find(named), std::string::npos) << run.Err;
            EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"scan.kro"});
        }
}

TEST(CliPyramid, TilesThatCannotStayBoundedAreAUsageErrorNamingTheOption)
{
    TTempDir dir;
    // The image is 300000 x 600 pixels of 4 bytes, 720,000,000 bytes in all, which is why the file
    // is made sparse.
    WriteSparseKro(dir / "wide.kro", 300000, 600, 8, std::uint64_t(300000) * 600 * 4);
    const TProgramRun run = Cli({"convert", "--format", "dzi", "--suffix", "webp", dir / "wide.kro"});
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
    EXPECT_NE(run.Err.find("--tile-size"), std::string::npos) << run.Err;
    // The message must name the input as well as the option, since the same options can suit a
    // narrower image.
    EXPECT_NE(run.Err.find(dir / "wide.kro"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"wide.kro"});
}
