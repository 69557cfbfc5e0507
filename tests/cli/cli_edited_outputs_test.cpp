// tessaran-cli never replaces what was edited since it wrote it, unless
// --overwrite says so; tile --skip-existing resumes a stopped tiling.
#include "background_cli.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// Tells a replaced file from one left alone, even when the bytes are equal. A new file put in
// place by a rename exists beside the old one for a moment, so the two cannot share a number. A
// missing file gives 0.
ino_t InodeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What another program's edit leaves: new bytes, and a later time.
void Edit(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The old time is read before the write, and the new one is set 7 whole seconds later: 100 s
    // becomes 107 s. Without this, an edit made right after the program's own write could carry
    // the same time on a coarse clock. The access time is left alone.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    WriteAll(path, bytes);
    const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 7, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Looks at the folder itself and not below it, and the order of the result is unspecified, so
// callers use it for counts and lookups.
std::vector<std::string> FilesEndingIn(const fs::path& folder, const std::string& ending)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().string().ends_with(ending)) files.push_back(entry.path().string());
    return files;
}

} // namespace

TEST(CliEditedOutputs, AnEditedTileIsKeptUnlessOverwriteIsGiven)
{
    // A 4 x 2 picture cut into 2 x 2 gives two tiles, x1y1 and x2y1. One is edited and the other
    // serves as the control.
    TTempDir dir;
    const std::string kro = dir / "my scan 'q' \"d\".kro";
    const std::string stem = dir / "my scan 'q' \"d\"";
    WriteKro(kro, 4, 2, 8, PatternPixels(4, 2, 8));
    const TProgramRun first = Cli({"tile", kro, "--size", "2x2"});
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    const std::string edited = stem + "_2X2_x1y1.raw";
    const std::string other = stem + "_2X2_x2y1.raw";
    const auto original = ReadAll(edited);

    // Unedited tiles are replaced without a word.
    const ino_t otherBefore = InodeOf(other);
    const TProgramRun again = Cli({"tile", kro, "--size", "2x2"});
    EXPECT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_EQ(again.Err, "");
    EXPECT_NE(InodeOf(other), otherBefore) << "not replaced";

    // As long as the real tile, 2 * 2 * 3 = 12 bytes, so the file size cannot give the edit away.
    const std::vector<std::uint8_t> retouched(12, 0x42);
    Edit(edited, retouched);
    // With this tile missing, the refused run has something it could write. That it stays missing
    // shows that one edited tile stops the whole run.
    fs::remove(other);
    const TProgramRun refused = Cli({"tile", kro, "--size", "2x2"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(refused.Err, "tessaran-cli: 1 tile was edited since it was written: \"" + edited +
                               "\"; nothing was written. To replace it all the same, give --overwrite; to write only "
                               "the missing tiles, give --skip-existing\n");
    EXPECT_EQ(ReadAll(edited), retouched);
    EXPECT_FALSE(fs::exists(other));

    const TProgramRun skipping = Cli({"tile", kro, "--size", "2x2", "--skip-existing"});
    EXPECT_EQ(skipping.ExitCode, 0) << skipping.Err;
    // Stdout names the tiles written in this run, so the kept one is absent.
    EXPECT_EQ(skipping.Out, other + "\n");
    EXPECT_EQ(ReadAll(edited), retouched);
    EXPECT_TRUE(fs::exists(other));

    const TProgramRun overwriting = Cli({"tile", kro, "--size", "2x2", "--overwrite"});
    EXPECT_EQ(overwriting.ExitCode, 0) << overwriting.Err;
    EXPECT_EQ(overwriting.Out, edited + "\n" + other + "\n");
    EXPECT_EQ(ReadAll(edited), original);

    // The two options contradict each other for a tile that exists, which counts as wrong usage
    // and not as a failure.
    const TProgramRun both = Cli({"tile", kro, "--size", "2x2", "--overwrite", "--skip-existing"});
    EXPECT_EQ(both.ExitCode, 2) << both.Err;
    EXPECT_EQ(both.Out, "");
}

TEST(CliEditedOutputs, SkipExistingResumesATilingStoppedBySignal)
{
    TTempDir dir;
    fs::create_directory(dir / "out");
    // Pixels that differ row by row, so a tile in the wrong place shows.
    const std::uint32_t width = 3000, height = 2400;
    WriteKro(dir / "big.kro", width, height, 8, PatternPixels(width, height, 8));
    TBackgroundCli cli({"tile", dir / "big.kro", "--size", "1000x100", "--quiet"}, dir / "out");
    // The ending "y1.raw" fits the three tiles of row 1 but not "y11.raw" or "y21.raw". Waiting
    // for them makes sure that the stopped run leaves something to resume from.
    ASSERT_TRUE(WaitFor([&] { return FilesEndingIn(dir.Path(), "y1.raw").size() == 3; }));
    const int status = cli.StopWith(SIGTERM);
    // Listed once the process has ended, so no tile can appear after the list is taken.
    const auto kept = FilesEndingIn(dir.Path(), ".raw");
    if (status == 0) GTEST_SKIP() << "the tiling ended before the signal came";
    // A run ended by the signal reports 128 + 15 = 143. Fewer than 3 columns * 24 rows = 72 tiles
    // must be there, or the second run would have nothing to do.
    ASSERT_EQ(status, 128 + SIGTERM) << cli.Err();
    ASSERT_LT(kept.size(), 72u);
    // Equal bytes would not show that a tile was left alone, since writing it again gives the same
    // bytes; the inode does.
    std::map<std::string, ino_t> inodes;
    for (const std::string& tile : kept) inodes[tile] = InodeOf(tile);

    const TProgramRun rest = Cli({"tile", dir / "big.kro", "--size", "1000x100", "--skip-existing", "--quiet"});
    ASSERT_EQ(rest.ExitCode, 0) << rest.Err;
    for (const std::string& tile : kept) EXPECT_EQ(rest.Out.find(tile + "\n"), std::string::npos) << tile;
    for (const auto& [tile, inode] : inodes) EXPECT_EQ(InodeOf(tile), inode) << tile << " was written again";
    // Every tile is there and holds its part of the picture.
    const auto whole = ExpectedRaw(PatternPixels(width, height, 8), 8);
    std::size_t tiles = 0;
    for (std::uint32_t row = 1; row <= 24; ++row)
        for (std::uint32_t column = 1; column <= 3; ++column) {
            const std::string tile =
                dir / ("big_1000X100_x" + std::to_string(column) + "y" + std::to_string(row) + ".raw");
            std::vector<std::uint8_t> expected;
            for (std::uint32_t y = (row - 1) * 100; y < row * 100; ++y) {
                // Start of this tile's part of picture line y, three bytes a pixel. For row 2,
                // column 3 the first line is y = 100, so the offset is (100 * 3000 + 2000) * 3 =
                // 906000. A tile line is 1000 pixels, hence 3000 bytes.
                const auto begin = whole.begin() + std::ptrdiff_t((std::size_t(y) * width + (column - 1) * 1000) * 3);
                expected.insert(expected.end(), begin, begin + 3000);
            }
            EXPECT_EQ(ReadAll(tile), expected) << tile;
            ++tiles;
        }
    EXPECT_EQ(tiles, 72u);
    // The loop above finds missing tiles; this count finds extra ones.
    EXPECT_EQ(FilesEndingIn(dir.Path(), ".raw").size(), 72u);
}

// A conversion, a merge and a pyramid: an output changed since it was
// written is refused, naming it, and replaced with --overwrite; one that
// was not is replaced as before.
TEST(CliEditedOutputs, ChangedConversionMergeAndPyramidOutputsAreRefusedUnlessOverwriteIsGiven)
{
    TTempDir dir;
    const std::string kro = dir / "a 'b' \"c\".kro";
    WriteKro(kro, 4, 2, 8, PatternPixels(4, 2, 8));
    // These tiles are the inputs of the merge cases. Their merge has the name of the whole
    // conversion, "_4X2.raw", so those cases write over each other's output.
    ASSERT_EQ(Cli({"tile", kro, "--size", "2x2"}).ExitCode, 0);
    const std::string stem = dir / "a 'b' \"c\"";
    const std::vector<std::string> tiles = {stem + "_2X2_x1y1.raw", stem + "_2X2_x2y1.raw"};
    struct TCase {
        const char* What;
        std::vector<std::string> Args;
        std::string Edited;  // the file an edit changes
        bool SameBytesEachRun = true;  // a zip holds the time of its writing
    };
    std::vector<std::string> merge = {"merge"};
    merge.insert(merge.end(), tiles.begin(), tiles.end());
    std::vector<std::string> mergeTiff = merge;
    mergeTiff.insert(mergeTiff.end(), {"--format", "tiff"});
    const TCase cases[] = {
        {"conversion", {"convert", kro}, stem + "_4X2.raw"},
        {"TIFF conversion", {"convert", kro, "--format", "tiff"}, stem + "_4X2.tif"},
        {"region", {"convert", kro, "--region", "1,0,2,2"}, stem + "_2X2_at_1_0.raw"},
        {"merge", merge, stem + "_4X2.raw"},
        {"TIFF merge", mergeTiff, stem + "_4X2.tif"},
        {"Deep Zoom page", {"convert", kro, "--format", "dzi"}, stem + "_4X2.html"},
        {"Deep Zoom descriptor", {"convert", kro, "--format", "dzi"}, stem + "_4X2.dzi"},
        {"IIIF page", {"convert", kro, "--format", "iiif"}, stem + "_4X2_iiif.html"},
        {"zip", {"convert", kro, "--format", "zoomify", "--container", "zip"}, stem + "_4X2_zoomify.zip", false},
    };
    // The cases share one folder, and some share an output. Each must end with its file as the
    // program wrote it, or the first run of a later case would be refused.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> args = c.Args;
        args.push_back("--quiet");
        const TProgramRun first = Cli(args);
        ASSERT_EQ(first.ExitCode, 0) << first.Err;
        const auto written = ReadAll(c.Edited);
        const ino_t before = InodeOf(c.Edited);
        // The same command with nothing edited in between must pass without --overwrite.
        const TProgramRun again = Cli(args);
        ASSERT_EQ(again.ExitCode, 0) << again.Err;
        EXPECT_NE(InodeOf(c.Edited), before) << "an unchanged output is replaced";
        if (c.SameBytesEachRun) {
            EXPECT_EQ(ReadAll(c.Edited), written);
        }

        // Retouched, its first line as it was (a pyramid's page or
        // descriptor stays recognisable as such).
        std::vector<std::uint8_t> edit = written;
        // Appends 20 bytes, so the edited file differs from the written one in length as well as
        // in time.
        for (const char byte : std::string("\n<!-- retouched -->\n")) edit.push_back(std::uint8_t(byte));
        Edit(c.Edited, edit);
        const TProgramRun refused = Cli(args);
        EXPECT_EQ(refused.ExitCode, 1);
        EXPECT_EQ(refused.Out, "");
        EXPECT_EQ(refused.Err, "tessaran-cli: 1 file was edited since it was written: \"" + c.Edited +
                                   "\"; nothing was written. To replace it all the same, give --overwrite\n");
        EXPECT_EQ(ReadAll(c.Edited), edit);

        // Added to the same arguments, so the option alone turns the refusal into a replacement.
        args.push_back("--overwrite");
        const TProgramRun overwriting = Cli(args);
        EXPECT_EQ(overwriting.ExitCode, 0) << overwriting.Err;
        if (c.SameBytesEachRun) {
            EXPECT_EQ(ReadAll(c.Edited), written);
        }
        // Covers the zip too, whose bytes may differ from run to run: the 20 bytes added by the
        // edit must be gone.
        EXPECT_EQ(fs::file_size(c.Edited), written.size()) << "the edit is still there";
    }
}
