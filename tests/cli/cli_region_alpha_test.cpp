// convert --region X,Y,W,H (a rectangle of the image, in any format) and
// convert --alpha (the KRO pixel's fourth sample kept in a TIFF).
#include "image_readers.hpp"
#include "psd_decode.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The KRO pixels of a rectangle of an image `width` pixels wide.
std::vector<std::uint8_t> KroRect(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t bits,
                                  std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h)
{
    // A KRO pixel has four samples, of one or two bytes each.
    const std::size_t pixelBytes = bits == 16 ? 8 : 4;
    std::vector<std::uint8_t> rect;
    // Nothing here checks the bounds: the rectangle must lie inside the image, or the pointers run
    // past `pixels`.
    for (std::uint32_t y = top; y < top + h; ++y) {
        // The cast comes first so that the row offset is computed in std::size_t and not in 32
        // bits. For the pixel (200, 100) of a 520-pixel-wide image at 8 bits it is (100 * 520 +
        // 200) * 4 = 208800 bytes.
        const auto* row = pixels.data() + (std::size_t(y) * width + left) * pixelBytes;
        rect.insert(rect.end(), row, row + std::size_t(w) * pixelBytes);
    }
    return rect;
}

// KRO samples with 16-bit ones turned little-endian: the four samples as a
// reader gives them back.
std::vector<std::uint8_t> LittleEndianSamples(std::vector<std::uint8_t> kro, std::uint32_t bits)
{
    // Swapping each pair of bytes reverses the sample's byte order; 8-bit samples have none and
    // pass through. The condition i + 1 < size also leaves a lone last byte untouched.
    if (bits == 16)
        for (std::size_t i = 0; i + 1 < kro.size(); i += 2) std::swap(kro[i], kro[i + 1]);
    return kro;
}

} // namespace

TEST(CliRegion, WritesOnlyTheRectangleInEveryFormatUnderItsOwnName)
{
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string stem = dir / ("city " + std::to_string(bits));
        const auto pixels = PatternPixels(520, 400, bits);
        WriteKro(stem + ".kro", 520, 400, bits, pixels);
        // The region spans columns 200 to 499 of 520 and rows 100 to 349 of 400, so pixels are cut
        // away on all four sides and a wrong offset in either direction shows. The same expected
        // samples serve the RAW, TIFF and Photoshop checks.
        const auto expected = ExpectedRaw(KroRect(pixels, 520, bits, 200, 100, 300, 250), bits);

        const TProgramRun raw = Cli({"convert", stem + ".kro", "--region", "200,100,300,250"});
        EXPECT_EQ(raw.ExitCode, 0) << raw.Err;
        // The option gives the place first and then the size, while the file name gives the size
        // first and the place after "at".
        EXPECT_EQ(raw.Out, stem + "_300X250_at_200_100.raw\n");
        EXPECT_EQ(FirstDifference(ReadAll(stem + "_300X250_at_200_100.raw"), expected), "");
        // The RAW region opens again by its name: its size comes before its place.
        const TProgramRun info = Cli({"info", stem + "_300X250_at_200_100.raw"});
        EXPECT_EQ(info.ExitCode, 0) << info.Err;
        EXPECT_TRUE(Has(info.Out, "\nWidth : 300\nHeight : 250\nBits : " + std::to_string(bits) + "\nKind : RAW\n"))
            << info.Out;

        const TProgramRun tiff = Cli({"convert", stem + ".kro", "--region", "200,100,300,250", "--format", "tiff"});
        EXPECT_EQ(tiff.Out, stem + "_300X250_at_200_100.tif\n") << tiff.Err;
        const TReadImage tiffImage = ReadTiffImage(stem + "_300X250_at_200_100.tif");
        EXPECT_EQ(tiffImage.Width, 300u);
        EXPECT_EQ(tiffImage.Height, 250u);
        EXPECT_EQ(FirstDifference(tiffImage.Raw, expected), "");

        const TProgramRun psd = Cli({"convert", stem + ".kro", "--region", "200,100,300,250", "--format", "psb"});
        // Asking for psb still gives a .psd at 300 x 250: the extension follows from the image's
        // size, not from the option's spelling.
        EXPECT_EQ(psd.Out, stem + "_300X250_at_200_100.psd\n") << psd.Err;
        const TDecodedPsd decoded = DecodeWithPsdTools(stem + "_300X250_at_200_100.psd");
        EXPECT_EQ(decoded.Description, ExpectedPsdDescription(300, 250, bits, false));
        EXPECT_EQ(FirstDifference(decoded.Samples, expected), "");

        // The corners: one pixel at the top left and the bottom-right pixel.
        EXPECT_EQ(Cli({"convert", stem + ".kro", "--region", "0,0,1,1"}).ExitCode, 0);
        EXPECT_EQ(FirstDifference(ReadAll(stem + "_1X1_at_0_0.raw"), ExpectedRaw(KroRect(pixels, 520, bits, 0, 0, 1, 1), bits)), "");
        // 519 + 1 = 520 and 399 + 1 = 400, so this region ends exactly on both edges and must
        // still be accepted.
        EXPECT_EQ(Cli({"convert", stem + ".kro", "--region", "519,399,1,1"}).ExitCode, 0);
        EXPECT_EQ(FirstDifference(ReadAll(stem + "_1X1_at_519_399.raw"),
                                  ExpectedRaw(KroRect(pixels, 520, bits, 519, 399, 1, 1), bits)),
                  "");
    }
}

// The rows after the region are never read: a file cut short below the
// region still gives the region, while the whole image is refused.
TEST(CliRegion, ReadsOnlyTheRowsOfTheRegion)
{
    TTempDir dir;
    const auto pixels = PatternPixels(64, 100, 8);
    // The header will declare 100 rows while the data holds the first 30, 64 * 30 * 4 = 7680
    // bytes.
    std::vector<std::uint8_t> cut(pixels.begin(), pixels.begin() + 64 * 30 * 4);
    WriteKro(dir / "cut.kro", 64, 100, 8, cut);

    // Rows 10 to 29 are asked for, and row 29 is the last one present. Reading a single row more
    // would fail.
    const TProgramRun region = Cli({"convert", dir / "cut.kro", "--region", "8,10,40,20", "--format", "tiff"});
    EXPECT_EQ(region.ExitCode, 0) << region.Err;
    EXPECT_EQ(FirstDifference(ReadTiffImage(dir / "cut_40X20_at_8_10.tif").Raw,
                              ExpectedRaw(KroRect(pixels, 64, 8, 8, 10, 40, 20), 8)),
              "");

    // Rows 20 to 39 lie inside the 100 rows the header declares, so the region itself is valid and
    // the exit code is 1, a failed read, and not 2, wrong usage. The rows from 30 on are missing,
    // and no partly filled output may stay behind.
    const TProgramRun pastTheEnd = Cli({"convert", dir / "cut.kro", "--region", "8,20,40,20"});
    EXPECT_EQ(pastTheEnd.ExitCode, 1);
    EXPECT_TRUE(Has(pastTheEnd.Err, dir / "cut.kro")) << pastTheEnd.Err;
    EXPECT_FALSE(fs::exists(dir / "cut_40X20_at_8_20.raw"));
    EXPECT_EQ(Cli({"convert", dir / "cut.kro", "--format", "tiff"}).ExitCode, 1);

    // An output that cannot be made: the message names it, nothing is left.
    fs::create_directory(dir / "cut_4X4_at_0_0.tif");
    const TProgramRun taken = Cli({"convert", dir / "cut.kro", "--region", "0,0,4,4", "--format", "tiff"});
    EXPECT_EQ(taken.ExitCode, 1);
    EXPECT_TRUE(Has(taken.Err, "Write to file error!")) << taken.Err;
    EXPECT_TRUE(Has(taken.Err, dir / "cut_4X4_at_0_0.tif")) << taken.Err;
    // The list covers the whole test: the one good region and the folder made above. The failed
    // runs, the whole-image one included, added no output and no temporary file.
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"cut.kro", "cut_40X20_at_8_10.tif", "cut_4X4_at_0_0.tif"}));
}

TEST(CliRegion, ARegionOutsideTheImageOrMisWrittenIsAUsageError)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 40, 30, 8, PatternPixels(40, 30, 8));
    // The first four go one past an edge in size or in starting point, the next two are empty, and
    // 39,29,2,1 starts on the last pixel but is too wide. 18446744073709551615 is 2^64 - 1, which
    // must be refused and not cut down to a width that fits. The rest have too few or too many
    // numbers, something that is no number, a minus sign or nothing at all.
    for (const char* region : {"0,0,41,1", "0,0,1,31", "40,0,1,1", "0,30,1,1", "10,10,0,5", "10,10,5,0",
                               "39,29,2,1", "0,0,18446744073709551615,1", "1,2,3", "1,2,3,4,5", "a,1,1,1",
                               "-1,0,1,1", "1,,1,1", ""}) {
        const TProgramRun run = Cli({"convert", dir / "img.kro", "--region", region});
        // Code 2 covers both kinds, text that cannot be parsed and numbers that do not fit the
        // image, so a script can tell them from a failed read or write, which gives 1.
        EXPECT_EQ(run.ExitCode, 2) << region;
        EXPECT_TRUE(Has(run.Err, "--region")) << region << ": " << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"img.kro"});
}

// The refusal names the file and says which edge the region passes.
TEST(CliRegion, ARegionPastTheImageSaysWhichEdge)
{
    TTempDir dir;
    const std::string kro = dir / "wide.kro";
    WriteKro(kro, 600, 40, 8, PatternPixels(600, 40, 8));
    // The sums decide the wording: 550 + 100 = 650 passes 600, 30 + 11 = 41 passes 40, and
    // 590,30,20,20 passes both edges with 610 and 50. Column 600 is the first one outside, because
    // columns count from 0, so that region starts outside instead of reaching past.
    const std::pair<std::string, std::string> cases[] = {
        {"550,0,100,10", "reaches past the right edge (the image is 600 pixels wide)"},
        {"0,30,10,11", "reaches past the bottom edge (the image is 40 pixels high)"},
        {"590,30,20,20", "reaches past the right and bottom edges (the image is 600 x 40 pixels)"},
        {"600,0,1,1", "starts outside the image, past its right edge (the image is 600 pixels wide)"},
    };
    for (const auto& [region, fault] : cases) {
        const TProgramRun run = Cli({"convert", kro, "--region", region});
        EXPECT_EQ(run.ExitCode, 2) << region;
        // The whole of stderr is compared, so an extra line or a second message would fail too.
        EXPECT_EQ(run.Err, "tessaran-cli convert: --region " + region + " of \"" + kro + "\" " + fault + "\n");
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"wide.kro"});
}

// --alpha: RGBA with the fourth sample as unassociated alpha, as libtiff and
// libvips read it; RAW files stay RGB and refuse the option.
TEST(CliAlpha, KeepsTheFourthSampleAsUnassociatedAlphaInATiff)
{
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string stem = dir / ("rgba " + std::to_string(bits));
        const auto pixels = PatternPixels(70, 50, bits);
        WriteKro(stem + ".kro", 70, 50, bits, pixels);
        // Both passes write the same file name, so the second conversion replaces the first one's
        // TIFF.
        for (const char* compress : {"none", "deflate"}) {
            const TProgramRun run = Cli({"convert", stem + ".kro", "--format", "tiff", "--alpha", "--compress", compress});
            EXPECT_EQ(run.ExitCode, 0) << run.Err;
            const std::string tif = stem + "_70X50.tif";
            EXPECT_EQ(run.Out, tif + "\n");

            const TProgramRun info = RunProgram("/usr/bin/tiffinfo", {tif});
            EXPECT_TRUE(Has(info.Out, "Samples/Pixel: 4")) << info.Out;
            EXPECT_TRUE(Has(info.Out, "Extra Samples: 1<unassoc-alpha>")) << info.Out;
            // tiffdump shows the raw tag: one extra sample with the value 2, which TIFF defines as
            // unassociated alpha. A value of 1 would tell readers that the colours are already
            // multiplied by it.
            const TProgramRun dump = RunProgram("/usr/bin/tiffdump", {tif});
            EXPECT_TRUE(Has(dump.Out, "ExtraSamples (338) SHORT (3) 1<2>")) << dump.Out;

            const std::string back = stem + ".back";
            // rawsave writes the bare pixels without a header, so the file can be compared byte
            // for byte with the four samples of the KRO pixels.
            const TProgramRun vips = RunProgram("/usr/bin/vips", {"rawsave", tif, back});
            // This has to stop the test: on the second pass the .back file of the first is still
            // there, and a failed rawsave would leave its old bytes to be compared.
            ASSERT_EQ(vips.ExitCode, 0) << vips.Err;
            EXPECT_EQ(FirstDifference(ReadAll(back), LittleEndianSamples(pixels, bits)), "") << compress;
            const TProgramRun header = RunProgram("/usr/bin/vipsheader", {"-f", "bands", tif});
            EXPECT_EQ(header.Out, "4\n");
        }

        // A region keeps its alpha too.
        const TProgramRun region = Cli({"convert", stem + ".kro", "--region", "5,6,20,10", "--format", "tiff", "--alpha"});
        EXPECT_EQ(region.ExitCode, 0) << region.Err;
        // The region's name gives the size 20 x 10 before its place 5, 6. Its expected bytes keep
        // all four samples, since KroRect copies whole KRO pixels.
        ASSERT_EQ(RunProgram("/usr/bin/vips", {"rawsave", stem + "_20X10_at_5_6.tif", stem + ".rect"}).ExitCode, 0);
        EXPECT_EQ(FirstDifference(ReadAll(stem + ".rect"), LittleEndianSamples(KroRect(pixels, 70, bits, 5, 6, 20, 10), bits)), "");

        // Without --alpha the TIFF is RGB.
        ASSERT_EQ(Cli({"convert", stem + ".kro", "--format", "tiff"}).ExitCode, 0);
        // This conversion has the same output name as the ones with --alpha, so it also shows that
        // the four-sample file was replaced by a three-sample one.
        EXPECT_EQ(FirstDifference(ReadTiffImage(stem + "_70X50.tif").Raw, ExpectedRaw(pixels, bits)), "");
    }

    WriteKro(dir / "img.kro", 4, 4, 8, PatternPixels(4, 4, 8));
    // The first list names its type because the loop deduces its element type from it; the bare
    // braces of the second could not supply one. RAW is refused both as the default format and
    // when asked for by name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", dir / "img.kro", "--alpha"},
          {"convert", dir / "img.kro", "--alpha", "--format", "raw"}}) {
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(Has(run.Err, "--alpha does not apply to RAW files")) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "img_4X4.raw"));
}

// A picture without transparency (an RGB or grey TIFF) converted with
// --alpha is given an opaque one: its colours as they are, every alpha
// sample full, whole or a region, at either depth.
TEST(CliAlpha, APictureWithoutTransparencyIsGivenAnOpaqueOne)
{
    constexpr std::uint32_t width = 300, height = 200;
    // Samples counts the samples per pixel of the input and Bits the depth of each. The rectangle
    // is the part of the input the output should hold, the whole picture when no region is given.
    struct TCase {
        const char* What;
        std::uint32_t Samples, Bits;
        std::vector<std::string> Options;  // after the input
        std::uint32_t Left, Top, W, H;     // what the output holds
        std::string Output;                // its name, in the folder
    };
    const TCase cases[] = {
        {"RGB", 3, 8, {"--format", "tiff"}, 0, 0, width, height, "rgb8_300X200.tif"},
        {"RGB, 16 bits", 3, 16, {"--format", "tiff"}, 0, 0, width, height, "rgb16_300X200.tif"},
        {"grey", 1, 8, {"--format", "tiff"}, 0, 0, width, height, "grey8_300X200.tif"},
        {"RGB, a region", 3, 8, {"--format", "tiff", "--region", "10,20,50,40"}, 10, 20, 50, 40,
         "rgb8_50X40_at_10_20.tif"},
    };
    // tifffile gives the samples back little-endian, as the test compares them.
    const std::string readBack = "import sys, tifffile; a = tifffile.imread(sys.argv[1]); print(a.shape); "
                                 "a.astype(a.dtype.newbyteorder('<')).tofile(sys.argv[2])";
    TTempDir dir;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        // The input's name is the part of the output's name before the first underscore, "rgb16"
        // for rgb16_300X200.tif. The region case shares "rgb8" with the first case, so it writes
        // that input again.
        const std::string stem = test.Output.substr(0, test.Output.find('_'));
        const std::uint32_t sampleBytes = test.Bits / 8;
        // The third argument is the number of bytes in a pixel: 3 for 8-bit RGB, 6 for 16-bit RGB
        // and 1 for grey.
        const std::vector<std::uint8_t> samples = TestImage(width, height, test.Samples * sampleBytes);
        WriteAll(dir / (stem + ".samples"), samples);
        // The fixture script gets the samples, the TIFF to write, the width and height, the
        // samples per pixel, the bits and the photometric setting, in that order. minisblack makes
        // 0 black, so a grey value means the same as equal R, G and B.
        const TProgramRun written =
            RunProgram("/usr/bin/python3", {TESSARAN_TIFF_FIXTURE, dir / (stem + ".samples"), dir / (stem + ".tif"),
                                            std::to_string(width), std::to_string(height),
                                            std::to_string(test.Samples), std::to_string(test.Bits),
                                            test.Samples == 1 ? "photometric=minisblack" : "photometric=rgb"});
        // Without the input nothing after this can be judged, so the test ends here instead of
        // reporting a failed conversion.
        ASSERT_EQ(written.ExitCode, 0) << written.Err;

        std::vector<std::string> args{"convert", dir / (stem + ".tif"), "--alpha"};
        args.insert(args.end(), test.Options.begin(), test.Options.end());
        const TProgramRun run = Cli(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Err, "");

        // Each pixel's colour (grey given as R = G = B), then a full alpha
        // sample.
        std::vector<std::uint8_t> expected;
        // The expected output is built from the source samples directly, row by row within the
        // rectangle, so it does not depend on the converter's own code.
        for (std::uint32_t y = test.Top; y < test.Top + test.H; ++y)
            for (std::uint32_t x = test.Left; x < test.Left + test.W; ++x) {
                const std::uint8_t* pixel = samples.data() + (std::size_t(y) * width + x) * test.Samples * sampleBytes;
                for (std::uint32_t c = 0; c < 3; ++c) {
                    // A grey pixel has a single sample, so its offset stays 0 for all three
                    // colours; an RGB pixel moves on by `sampleBytes` each time.
                    const std::uint8_t* sample = pixel + (test.Samples == 1 ? 0 : c) * sampleBytes;
                    expected.insert(expected.end(), sample, sample + sampleBytes);
                }
                // This inserts `sampleBytes` bytes of 0xFF, giving 255 at 8 bits and 65535 at 16.
                // With all bytes equal the byte order does not matter.
                expected.insert(expected.end(), sampleBytes, 0xFF);
            }
        const TProgramRun read =
            RunProgram("/usr/bin/python3", {"-c", readBack, dir / test.Output, dir / "read.samples"});
        // read.samples is used again by each case, so a failed read must stop here before an
        // earlier case's bytes are compared.
        ASSERT_EQ(read.ExitCode, 0) << read.Err;
        // The shape is rows, columns, samples: (200, 300, 4) for a whole picture and (40, 50, 4)
        // for the region. Equal byte counts alone would not show swapped sides.
        EXPECT_EQ(read.Out, "(" + std::to_string(test.H) + ", " + std::to_string(test.W) + ", 4)\n");
        EXPECT_EQ(ReadAll(dir / "read.samples"), expected);
    }
}
