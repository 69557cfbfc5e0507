// Web pyramids with --alpha: PNG and WebP tiles RGBA, the same as libvips'
// dzsave makes of the same RGBA image, whatever the number of workers; JPEG
// tiles of the picture put over --background; the page over a checkerboard.
#include "pyramid_files.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args, const std::string& threads = "2")
{
    std::vector<std::string> all{"TESSARAN_THREADS=" + threads, TESSARAN_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string ReadText(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    return {bytes.begin(), bytes.end()};
}

// 8-bit KRO pixels of a picture with a transparent border, a half
// transparent band and a patterned alpha inside.
std::vector<std::uint8_t> BorderedPixels(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> kro = PatternPixels(width, height, 8);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t& alpha = kro[(std::size_t(y) * width + x) * 4 + 3];
            if (x < 9 || y < 5 || x + 7 >= width) alpha = 0;
            else if (y < 12) alpha = 128;
            else if (x < width / 2) alpha = 255;
        }
    return kro;
}

// Compares the RGBA tiles of two pyramid folders: the same files, each
// decoding to the same size and samples. "" when they agree.
std::string CompareRgbaTiles(const std::string& actual, const std::string& expected)
{
    const std::set<std::string> names = FilesUnder(actual);
    if (names != FilesUnder(expected)) return "the tile names differ";
    if (names.empty()) return "no tiles";
    for (const std::string& name : names) {
        const TDecodedTile a = DecodeTileRgba(actual + "/" + name), e = DecodeTileRgba(expected + "/" + name);
        if (a.Width != e.Width || a.Height != e.Height) return name + ": another size";
        if (const std::string difference = FirstDifference(a.Rgb, e.Rgb); !difference.empty())
            return name + ": " + difference;
    }
    return "";
}

} // namespace

TEST(CliAlphaPyramid, PngTilesAreLibvipsOwnOfTheSameRgbaImage)
{
    TTempDir dir;
    const std::uint32_t width = 301, height = 203;
    WriteKro(dir / "edge.kro", width, height, 8, BorderedPixels(width, height));
    ASSERT_EQ(Cli({"convert", dir / "edge.kro", "--format", "tiff", "--alpha"}).ExitCode, 0);
    // libvips reads the TIFF's unassociated alpha as the image's alpha.
    const std::string tif = dir / "edge_301X203.tif";
    ASSERT_EQ(RunProgram("/usr/bin/vips", {"dzsave", tif, dir / "vips", "--suffix", ".png", "--tile-size", "64"})
                  .ExitCode,
              0);
    fs::remove(dir / "vips_files/vips-properties.xml");
    for (const char* threads : {"1", "2", "7"}) {
        SCOPED_TRACE(std::string(threads) + " workers");
        const std::string out = dir / ("ours" + std::string(threads));
        fs::create_directory(out);
        const TProgramRun run = Cli({"convert", dir / "edge.kro", "--format", "dzi", "--suffix", "png", "--alpha",
                                     "--tile-size", "64", "--output-dir", out},
                                    threads);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(CompareRgbaTiles(out + "/edge_301X203_files", dir / "vips_files"), "");
        // The page shows the transparency over a checkerboard.
        EXPECT_TRUE(Has(ReadText(out + "/edge_301X203.html"), "repeating-conic-gradient"));
    }

    // A 16-bit picture gives the high byte of every sample, its alpha's too.
    std::vector<std::uint8_t> wide = BorderedPixels(width, height), samples16;
    for (const std::uint8_t byte : wide) samples16.insert(samples16.end(), {byte, std::uint8_t(byte ^ 0x5A)});
    WriteKro(dir / "deep.kro", width, height, 16, samples16);
    ASSERT_EQ(Cli({"convert", dir / "deep.kro", "--format", "dzi", "--suffix", "png", "--alpha", "--tile-size", "64"})
                  .ExitCode,
              0);
    EXPECT_EQ(CompareRgbaTiles(dir / "deep_301X203_files", dir / "vips_files"), "");
}

// WebP tiles keep the same alpha as the PNG ones, losslessly; their colour
// is lossy.
TEST(CliAlphaPyramid, WebpTilesKeepTheAlphaOfThePngOnes)
{
    TTempDir dir;
    const std::uint32_t width = 301, height = 203;
    WriteKro(dir / "edge.kro", width, height, 8, BorderedPixels(width, height));
    for (const char* suffix : {"png", "webp"}) {
        const std::string out = dir / suffix;
        fs::create_directory(out);
        const TProgramRun run = Cli({"convert", dir / "edge.kro", "--format", "iiif", "--suffix", suffix, "--alpha",
                                     "--output-dir", out});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
    }
    std::size_t tiles = 0;
    for (const std::string& name : FilesUnder(dir / "png/edge_301X203_iiif")) {
        // Small levels are written twice (full/W,H too): their tiles alike.
        if (!name.ends_with(".png")) continue;
        const std::string webpName = name.substr(0, name.size() - 3) + "webp";
        const TDecodedTile png = DecodeTileRgba(dir / ("png/edge_301X203_iiif/" + name));
        const TDecodedTile webp = DecodeTileRgba(dir / ("webp/edge_301X203_iiif/" + webpName));
        ASSERT_EQ(png.Rgb.size(), webp.Rgb.size()) << name;
        std::size_t alphaDifferent = 0;
        for (std::size_t i = 3; i < png.Rgb.size(); i += 4) alphaDifferent += png.Rgb[i] != webp.Rgb[i];
        EXPECT_EQ(alphaDifferent, 0u) << name;
        ++tiles;
    }
    EXPECT_GT(tiles, 2u);
}

// JPEG holds no transparency: the tiles are those of the picture put over
// the background (white by default), worked out here by the formula, to
// the byte.
TEST(CliAlphaPyramid, JpegTilesShowThePictureOverTheBackground)
{
    TTempDir dir;
    const std::uint32_t width = 301, height = 203;
    const std::vector<std::uint8_t> kro = BorderedPixels(width, height);
    WriteKro(dir / "edge.kro", width, height, 8, kro);
    struct Case {
        std::vector<std::string> Options;
        std::uint32_t Under[3];
    };
    const Case cases[] = {{{}, {255, 255, 255}}, {{"--background", "10,200,30"}, {10, 200, 30}}};
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.Options));
        std::vector<std::uint8_t> flat = kro;  // opaque, the colour over the background
        for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
            const std::uint32_t a = kro[4 * p + 3];
            for (std::size_t c = 0; c < 3; ++c)
                flat[4 * p + c] = std::uint8_t((kro[4 * p + c] * a + test.Under[c] * (255 - a) + 127) / 255);
            flat[4 * p + 3] = 0;
        }
        const std::string flatName = "flat" + std::to_string(++n);
        WriteKro(dir / (flatName + ".kro"), width, height, 8, flat);
        ASSERT_EQ(Cli({"convert", dir / (flatName + ".kro"), "--format", "zoomify"}).ExitCode, 0);

        const std::string out = dir / ("over" + std::to_string(n));
        fs::create_directory(out);
        std::vector<std::string> args{"convert", dir / "edge.kro", "--format", "zoomify", "--alpha", "--output-dir", out};
        args.insert(args.end(), test.Options.begin(), test.Options.end());
        const TProgramRun run = Cli(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const auto ours = FilesWithBytesUnder(out + "/edge_301X203_zoomify");
        const auto expected = FilesWithBytesUnder(dir / (flatName + "_301X203_zoomify"));
        EXPECT_EQ(ours.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            if (!name.ends_with(".jpg")) continue;
            EXPECT_TRUE(ours.contains(name) && ours.at(name) == bytes) << name;
        }
        // Opaque tiles: no checkerboard on the page.
        EXPECT_FALSE(Has(ReadText(out + "/edge_301X203_zoomify.html"), "conic-gradient"));
    }
}

TEST(CliAlphaPyramid, WrongUsageIsRefusedBeforeAnythingIsWritten)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 4, 4, 8, PatternPixels(4, 4, 8));
    struct Case {
        std::vector<std::string> Args;
        const char* Says;
    };
    const Case cases[] = {
        {{"convert", dir / "img.kro", "--alpha"}, "--alpha does not apply to RAW files"},
        {{"convert", dir / "img.kro", "--alpha", "--format", "raw"}, "--alpha does not apply to RAW files"},
        // Photoshop tiles keep it (cli_alpha_tiles_test); RAW ones cannot.
        {{"tile", dir / "img.kro", "--alpha", "--size", "2x2"}, "RAW tiles, which keep three samples a pixel"},
        {{"convert", dir / "img.kro", "--alpha", "--format", "dzi", "--background", "1,2"}, "--background"},
        {{"convert", dir / "img.kro", "--alpha", "--format", "dzi", "--background", "0,0,256"}, "--background"},
        {{"convert", dir / "img.kro", "--alpha", "--format", "dzi", "--background", "red"}, "--background"},
        // Where nothing is put over it.
        {{"convert", dir / "img.kro", "--format", "dzi", "--background", "0,0,0"}, "--background applies with --alpha"},
        {{"convert", dir / "img.kro", "--alpha", "--format", "tiff", "--background", "0,0,0"},
         "--background applies with --alpha to JPEG pyramid tiles only"},
        {{"convert", dir / "img.kro", "--alpha", "--format", "dzi", "--suffix", "png", "--background", "0,0,0"},
         "--background applies with --alpha to JPEG pyramid tiles only"},
        {{"preview", dir / "img.kro", "--background", "0,0,0"}, "--background applies with --alpha only"},
    };
    for (const Case& test : cases) {
        const TProgramRun run = Cli(test.Args);
        EXPECT_EQ(run.ExitCode, 2) << ::testing::PrintToString(test.Args);
        EXPECT_TRUE(Has(run.Err, test.Says)) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"img.kro"});
}
