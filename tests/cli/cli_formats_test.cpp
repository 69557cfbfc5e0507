// convert and merge with --format and --compress: the files other programs
// open by themselves.
#include "image_readers.hpp"
#include "psd_decode.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// TESSARAN_CLI has no definition here, so the build or a header must supply it. Arguments stay a
// list with one element each, and the tests add no quoting of their own to names with blanks or
// quotes.
TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

TProgramRun TiffInfo(const std::string& path)
{
    return RunProgram("/usr/bin/tiffinfo", {path});
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(CliFormats, ConvertWritesATiffBesideTheKroThatLibtiffReadsBack)
{
    TTempDir dir;
    struct Case {
        std::vector<std::string> Options;
        const char* Scheme;  // as tiffinfo names the compression
    };
    const Case cases[] = {{{"--format", "tiff"}, "None"},
                          {{"--format", "TIFF", "--compress", "deflate"}, "AdobeDeflate"},
                          {{"--compress", "lzw", "--format", "tiff"}, "LZW"}};
    for (const std::uint32_t bits : {8u, 16u})
        for (const Case& test : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + test.Scheme);
            // Quotes, the dollar sign, backticks, the percent sign and brackets would change if
            // the name met a shell, a format string or a wildcard on its way. The depth ends the
            // stem, so the 8-bit and 16-bit passes do not share files.
            const std::string stem = dir / ("scan 'a' \"b\" $c `d` 50% [e] " + std::to_string(bits));
            const auto pixels = PatternPixels(300, 200, bits);
            WriteKro(stem + ".kro", 300, 200, bits, pixels);
            std::vector<std::string> args{"convert", stem + ".kro"};
            args.insert(args.end(), test.Options.begin(), test.Options.end());
            const TProgramRun run = Cli(args);
            // The option sets of one depth share this output name, so the second and third runs
            // must replace the TIFF of the run before, and without --overwrite.
            const std::string tif = stem + "_300X200.tif";
            EXPECT_EQ(run.ExitCode, 0) << run.Err;
            EXPECT_EQ(run.Out, tif + "\n");
            EXPECT_EQ(run.Err, "");

            const TProgramRun info = TiffInfo(tif);
            EXPECT_EQ(info.ExitCode, 0) << info.Err;
            EXPECT_TRUE(Has(info.Out, "Image Width: 300 Image Length: 200")) << info.Out;
            EXPECT_TRUE(Has(info.Out, "Bits/Sample: " + std::to_string(bits))) << info.Out;
            EXPECT_TRUE(Has(info.Out, "Photometric Interpretation: RGB color")) << info.Out;
            // The newline ends the match, so the scheme must be exactly this name and not merely
            // begin with it.
            EXPECT_TRUE(Has(info.Out, "Compression Scheme: " + std::string(test.Scheme) + "\n")) << info.Out;
            EXPECT_FALSE(Has(info.Out, "Resolution")) << info.Out;
            // The KRO file has four samples a pixel and the output three: 300 x 200 pixels make
            // 240,000 bytes in the KRO at 8 bits but 180,000 here, and twice that at 16 bits.
            EXPECT_EQ(FirstDifference(ReadTiffImage(tif).Raw, ExpectedRaw(pixels, bits)), "");
            EXPECT_FALSE(fs::exists(stem + "_300X200.raw"));
        }
}

TEST(CliFormats, MergeWritesTheSameTiffAsTheConversion)
{
    TTempDir dir;
    const auto pixels = PatternPixels(250, 120, 16);
    WriteKro(dir / "scan.kro", 250, 120, 16, pixels);
    // Tiles of 100 x 100 cut the 250 x 120 image into columns of 100, 100 and 50 and rows of 100
    // and 20. That gives the 3x2 grid below and the smaller sizes in the names of the edge tiles.
    ASSERT_EQ(Cli({"tile", dir / "scan.kro", "--size", "100x100"}).ExitCode, 0);
    std::vector<std::string> args{"merge", "--grid", "3x2", "--format", "tiff", "--compress", "deflate"};
    for (const char* tile : {"100X100_x1y1", "100X100_x2y1", "50X100_x3y1", "100X20_x1y2", "100X20_x2y2",
                             "50X20_x3y2"})
        args.push_back(dir / ("scan_" + std::string(tile) + ".raw"));
    const TProgramRun run = Cli(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    // The merged name drops each tile's size and position and takes the size of the whole image,
    // just as a conversion of scan.kro would be named.
    EXPECT_EQ(run.Out, dir / "scan_250X120.tif\n");
    EXPECT_EQ(FirstDifference(ReadTiffImage(dir / "scan_250X120.tif").Raw, ExpectedRaw(pixels, 16)), "");
}

TEST(CliFormats, ConvertAndMergeWritePhotoshopFilesThatPsdToolsReadsBack)
{
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string stem = dir / ("scan " + std::to_string(bits));
        const auto pixels = PatternPixels(250, 120, bits);
        WriteKro(stem + ".kro", 250, 120, bits, pixels);
        const TProgramRun run = Cli({"convert", "--format", "psb", stem + ".kro"});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        // At most 30000 pixels each way: an ordinary PSD.
        EXPECT_EQ(run.Out, stem + "_250X120.psd\n");
        TDecodedPsd decoded = DecodeWithPsdTools(stem + "_250X120.psd");
        EXPECT_EQ(decoded.Description, ExpectedPsdDescription(250, 120, bits, false));
        EXPECT_EQ(FirstDifference(decoded.Samples, ExpectedRaw(pixels, bits)), "");
        // The merge below writes this same name. With the converted file gone, what is decoded
        // afterwards can only come from the merge.
        fs::remove(stem + "_250X120.psd");

        ASSERT_EQ(Cli({"tile", stem + ".kro", "--size", "100x100"}).ExitCode, 0);
        std::vector<std::string> args{"merge", "--grid", "3x2", "--format", "psb"};
        // A directory iterator gives no fixed order, so the merge must place the tiles without
        // relying on the order of its arguments. The folder still holds the 8-bit tiles during the
        // 16-bit pass, and the stem prefix keeps them out.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().string().starts_with(stem + "_") && entry.path().extension() == ".raw")
                args.push_back(entry.path().string());
        const TProgramRun merged = Cli(args);
        EXPECT_EQ(merged.ExitCode, 0) << merged.Err;
        EXPECT_EQ(merged.Out, stem + "_250X120.psd\n");
        decoded = DecodeWithPsdTools(stem + "_250X120.psd");
        EXPECT_EQ(FirstDifference(decoded.Samples, ExpectedRaw(pixels, bits)), "");
    }
}

TEST(CliFormats, WrongFormatOrCompressionExitsWithTwoAndWritesNothing)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 4, 4, 8, PatternPixels(4, 4, 8));
    // 48 bytes are 4 x 4 pixels of three 8-bit samples, so the tile fits its name and the refusals
    // below come from the options, not from the input.
    WriteAll(dir / "img_4X4_x1y1.raw", std::vector<std::uint8_t>(48, 1));
    // The order matters: the check after the loop picks the fourth entry by its index. The third
    // entry names no format, so --compress must be refused with the default format too.
    const std::vector<std::vector<std::string>> usages = {
        {"convert", dir / "img.kro", "--format", "bmp"},
        {"convert", dir / "img.kro", "--compress", "zip", "--format", "tiff"},
        {"convert", dir / "img.kro", "--compress", "lzw"},
        {"convert", dir / "img.kro", "--format", "raw", "--compress", "deflate"},
        {"merge", "--grid", "1x1", "--format", "png", dir / "img_4X4_x1y1.raw"},
        {"merge", "--grid", "1x1", "--format", "psb", "--compress", "lzw", dir / "img_4X4_x1y1.raw"},
    };
    for (const auto& args : usages) {
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 2) << ::testing::PrintToString(args);
        EXPECT_FALSE(run.Err.empty());
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_TRUE(Has(Cli(usages[3]).Err, "--compress applies to --format tiff only")) << Cli(usages[3]).Err;
    // A choice is one of its names, in any letter case; the numbers behind
    // them are no names, and a refusal lists the names alone.
    const struct {
        std::vector<std::string> Args;
        std::string Names;
    } choices[] = {
        {{"convert", dir / "img.kro", "--format", "bmp"}, "{dzi,iiif,psb,raw,tiff,zoomify}"},
        {{"convert", dir / "img.kro", "--format", "3"}, "{dzi,iiif,psb,raw,tiff,zoomify}"},
        {{"convert", dir / "img.kro", "--format", "tiff", "--compress", "1"}, "{deflate,lzw,none}"},
        {{"convert", dir / "img.kro", "--format", "dzi", "--suffix", "2"}, "{jpg,png,webp}"},
        {{"convert", dir / "img.kro", "--format", "dzi", "--container", "1"}, "{folder,zip}"},
        {{"merge", "--seams", "0", dir / "img_4X4_x1y1.raw"}, "{blend,cut}"},
    };
    for (const auto& choice : choices) {
        const TProgramRun run = Cli(choice.Args);
        EXPECT_EQ(run.ExitCode, 2) << ::testing::PrintToString(choice.Args);
        EXPECT_TRUE(Has(run.Err, " not in " + choice.Names)) << run.Err;
        EXPECT_FALSE(Has(run.Err, "->")) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    // A missing output folder counts as wrong usage and is not created, although the format itself
    // is valid in capitals, as the run after create_directory shows.
    EXPECT_EQ(Cli({"convert", dir / "img.kro", "--format", "TIFF", "-q", "--output-dir", dir / "out"}).ExitCode, 2)
        << "no such folder";
    // The two entries are img.kro and the tile, so none of the refused runs left a file. This
    // count has to come before "out" is created, which would be a third entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
    fs::create_directory(dir / "out");
    const TProgramRun upper = Cli({"convert", dir / "img.kro", "--format", "TIFF", "-q", "--output-dir", dir / "out"});
    EXPECT_EQ(upper.ExitCode, 0) << upper.Err;
    EXPECT_EQ(upper.Out, std::string(dir / "out/img_4X4.tif") + "\n");
    fs::remove_all(dir / "out");

    for (const char* command : {"convert", "merge"}) {
        const TProgramRun help = Cli({command, "--help"});
        EXPECT_TRUE(Has(help.Out, "--format raw|tiff|psb")) << help.Out;
        EXPECT_TRUE(Has(help.Out, "--compress none|deflate|lzw")) << help.Out;
    }
}

// A KRO image above 4 GiB, sparse but for its first and last rows: the TIFF
// must be a BigTIFF, and libtiff must find those rows where they belong.
// Deflate keeps the written file small: the zeros between pack to nothing.
TEST(CliFormats, KroAboveFourGiBBecomesABigTiffWithItsFirstAndLastRows)
{
    if (SanitizedBuild) GTEST_SKIP() << "reads 4 GiB: too slow with the sanitizers";
    TTempDir dir;
    const std::uint32_t width = 20000, height = 27000, bits = 16;
    // A row is 20000 x 4 samples x 2 bytes = 160,000 bytes. The 64-bit type matters in the
    // products below: 160,000 x 27,000 = 4,320,000,000 does not fit in 32 bits.
    const std::uint64_t rowBytes = std::uint64_t(width) * 8;
    const std::string kro = dir / "big.kro";
    WriteSparseKro(kro, width, height, bits, rowBytes * height);
    const std::vector<std::uint8_t> first = PatternPixels(width, 1, bits);
    // Two rows are made and only the second is used, which is why both the write and the final
    // comparison start at rowBytes.
    const std::vector<std::uint8_t> last = PatternPixels(width, 2, bits);
    {
        // Opening for both reading and writing keeps the sparse file as it is; with the out flag
        // alone the stream would empty it first.
        std::fstream file(kro, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(20);
        file.write(reinterpret_cast<const char*>(first.data()), std::streamsize(first.size()));
        // The 20 header bytes come before the pixels, so the last row starts at 20 + 160,000 x
        // 26,999 = 4,319,840,020, beyond any 32-bit offset.
        file.seekp(std::streamoff(20 + rowBytes * (height - 1)));
        file.write(reinterpret_cast<const char*>(last.data() + rowBytes), std::streamsize(rowBytes));
        // The stream closes at the end of this block, so buffered bytes reach the file before its
        // size is taken and the program reads it.
        ASSERT_TRUE(file.good());
    }
    ASSERT_GT(fs::file_size(kro), 4ull << 30);

    const TProgramRun run = Cli({"convert", "--quiet", "--format", "tiff", "--compress", "deflate", kro});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string tif = dir / "big_20000X27000.tif";
    EXPECT_EQ(run.Out, tif + "\n");
    // The option limits how many values are printed for each tag, which keeps the long lists of
    // strips out of the dump. The RGB pixels take 20000 x 27000 x 6 = 3,240,000,000 bytes even
    // unpacked, less than 4 GiB, and BigTIFF is still required.
    const TProgramRun dump = RunProgram("/usr/bin/tiffdump", {"-m", "1", tif});
    EXPECT_TRUE(Has(dump.Out, "<BigTIFF>")) << dump.Out;
    EXPECT_EQ(FirstDifference(ReadTiffRows(tif, 0, 1), ExpectedRaw(first, bits)), "");
    // Row 26,999 is the last one, counted from 0. Reading single rows avoids holding the whole
    // image in memory for the comparison.
    EXPECT_EQ(FirstDifference(ReadTiffRows(tif, height - 1, 1),
                              ExpectedRaw({last.begin() + std::ptrdiff_t(rowBytes), last.end()}, bits)),
              "");
}
