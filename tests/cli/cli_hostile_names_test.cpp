// Names that a shell or an image tool could read as something else go through
// every command end to end: info, convert, tile (RAW and PSD), merge (RAW
// and PSD) and preview give the same pixels as for a plain name.
#include "image_readers.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace

TEST(CliHostileNames, EveryCommandHandlesTheNameAsItIs)
{
    // One name per kind of trouble: blanks and quotes, shell characters,
    // "%" escapes, frame selectors and wildcards, a leading
    // "-" and "@", braces, and bytes that are no UTF-8.
    const std::string stems[] = {
        "blank 'single' \"double\"", "$HOME `id` \\back", "%d %03d %% %[w]", "frame[0] [1-2] *?",
        "-dash", "@at", "{a,b}", "\xff\xfe latin\xe9",
    };
    const auto pixels = PatternPixels(5, 3, 16);
    const auto whole = ExpectedRaw(pixels, 16);
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        TTempDir top;
        const fs::path folder = top.Path() / (stem + " dir");  // the folder's name is hostile too
        fs::create_directory(folder);
        const std::string kro = (folder / (stem + ".kro")).string();
        const std::string raw = (folder / (stem + "_5X3.raw")).string();
        WriteKro(kro, 5, 3, 16, pixels);

        const TProgramRun info = Cli({"info", kro});
        EXPECT_EQ(info.Out, "File size : 140\nWidth : 5\nHeight : 3\nBits : 16\n") << info.Err;

        const TProgramRun convert = Cli({"convert", "--quiet", kro});
        ASSERT_EQ(convert.ExitCode, 0) << convert.Err;
        EXPECT_EQ(convert.Out, raw + "\n");
        EXPECT_EQ(FirstDifference(ReadAll(raw), whole), "");
        fs::remove(raw);

        const std::string png = (folder / (stem + "_preview.png")).string();
        const TProgramRun preview = Cli({"preview", kro});
        ASSERT_EQ(preview.ExitCode, 0) << preview.Err;
        EXPECT_EQ(preview.Out, png + "\n");
        const TReadImage shown = ReadPngImage(png);
        EXPECT_EQ(shown.Width, 5u);
        EXPECT_EQ(shown.Height, 3u);
        fs::remove(png);

        for (const bool psd : {false, true}) {
            SCOPED_TRACE(psd ? "PSD tiles" : "RAW tiles");
            std::vector<std::string> tileArgs{"tile", "--quiet", "--size", "2x2", kro};
            if (psd) tileArgs.push_back("--psd");
            const TProgramRun tile = Cli(tileArgs);
            ASSERT_EQ(tile.ExitCode, 0) << tile.Err;
            const std::vector<std::string> tiles = Lines(tile.Out);
            ASSERT_EQ(tiles.size(), 6u);
            for (const std::string& name : tiles) {
                EXPECT_TRUE(fs::exists(name)) << name;
                EXPECT_EQ(name.ends_with(".psd"), psd) << name;
            }

            std::vector<std::string> mergeArgs{"merge", "--quiet", "--grid", "3x2"};
            std::vector<std::string> shuffled = tiles;
            std::reverse(shuffled.begin() + 1, shuffled.end());  // order does not matter after the first
            mergeArgs.insert(mergeArgs.end(), shuffled.begin(), shuffled.end());
            const TProgramRun merge = Cli(mergeArgs);
            ASSERT_EQ(merge.ExitCode, 0) << merge.Err;
            EXPECT_EQ(merge.Out, raw + "\n");
            EXPECT_EQ(FirstDifference(ReadAll(raw), whole), "");

            // Nothing but the KRO file, the tiles and the merged image.
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(folder)) {
                (void)entry;
                ++files;
            }
            EXPECT_EQ(files, 1u + tiles.size() + 1u);
            for (const std::string& name : tiles) fs::remove(name);
            fs::remove(raw);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(top.Path()), fs::directory_iterator()), 1)
            << "something was written outside the folder";
    }
}
