// Photoshop tiles with transparency (tile --psd --alpha) and their merge
// (merge --alpha): the KRO's four samples through the tiles and back,
// checked with psd-tools and tifffile; tiles that other writers saved with
// transparency; GIMP opening a tile as a transparent layer; wrong usage.
#include "gimp_batch.hpp"
#include "psd_decode.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <sstream>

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

std::uint32_t At(const std::vector<std::uint8_t>& samples, std::size_t i, std::uint32_t bits)
{
    return bits == 8 ? samples[i] : std::uint32_t(samples[2 * i] | samples[2 * i + 1] << 8);
}

void Put(std::vector<std::uint8_t>& to, std::uint32_t value, std::uint32_t bits)
{
    to.push_back(std::uint8_t(value));
    if (bits == 16) to.push_back(std::uint8_t(value >> 8));
}

// A picture with a transparent border: the first column and the last row
// fully transparent, the second column fully opaque, the rest of every
// alpha (the pattern's), as RGBA samples little-endian; and its KRO file.
std::vector<std::uint8_t> TransparentEdgedPicture(const std::string& kroPath, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t bits)
{
    std::vector<std::uint8_t> kro = PatternPixels(width, height, bits);
    const std::size_t sampleBytes = bits / 8;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool clear = x == 0 || y == height - 1;
            if (!clear && x != 1) continue;
            for (std::size_t b = 0; b < sampleBytes; ++b)
                kro[((std::size_t(y) * width + x) * 4 + 3) * sampleBytes + b] = clear ? 0 : 0xFF;
        }
    WriteKro(kroPath, width, height, bits, kro);
    if (bits == 16)
        for (std::size_t i = 0; i + 1 < kro.size(); i += 2) std::swap(kro[i], kro[i + 1]);
    return kro;
}

// The RGBA samples of `width` x `height` pixels from (left, top) on.
std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t>& rgba, std::uint32_t imageWidth, std::uint32_t bits,
                               std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height)
{
    const std::size_t pixelBytes = 4 * (bits / 8);
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = top; y < top + height; ++y) {
        const auto from = rgba.begin() + long((std::size_t(y) * imageWidth + left) * pixelBytes);
        out.insert(out.end(), from, from + long(width * pixelBytes));
    }
    return out;
}

// Colour over white by its alpha, rounded to nearest: a transparent
// document's merged image. With `keepAlpha` false, RGB only.
std::vector<std::uint8_t> OverWhite(const std::vector<std::uint8_t>& rgba, std::uint32_t bits, bool keepAlpha = true)
{
    const std::uint64_t max = bits == 8 ? 255 : 65535;
    std::vector<std::uint8_t> out;
    for (std::size_t p = 0; p < rgba.size() / (bits / 8) / 4; ++p) {
        const std::uint64_t a = At(rgba, 4 * p + 3, bits);
        for (std::size_t c = 0; c < 3; ++c)
            Put(out, std::uint32_t((At(rgba, 4 * p + c, bits) * a + max / 2) / max + max - a), bits);
        if (keepAlpha) Put(out, std::uint32_t(a), bits);
    }
    return out;
}

// "" when `actual` has `expected`'s alpha everywhere and its colour
// wherever a pixel is not fully transparent; else the first pixel that
// differs.
std::string SameWhereVisible(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected,
                             std::uint32_t bits, std::uint32_t width)
{
    if (actual.size() != expected.size())
        return std::to_string(actual.size()) + " bytes instead of " + std::to_string(expected.size());
    for (std::size_t p = 0; p < expected.size() / (bits / 8) / 4; ++p) {
        const bool visible = At(expected, 4 * p + 3, bits) != 0;
        for (std::size_t c = visible ? 0 : 3; c < 4; ++c)
            if (At(actual, 4 * p + c, bits) != At(expected, 4 * p + c, bits))
                return "pixel (" + std::to_string(p % width) + ", " + std::to_string(p / width) + ") sample " +
                       std::to_string(c) + ": " + std::to_string(At(actual, 4 * p + c, bits)) + " instead of " +
                       std::to_string(At(expected, 4 * p + c, bits));
    }
    return "";
}

// A TIFF as tifffile reads it: "shape dtype extrasamples", and its samples
// (16-bit ones little-endian).
std::pair<std::string, std::vector<std::uint8_t>> ReadWithTifffile(const std::string& tif, const std::string& out)
{
    const TProgramRun run = RunProgram(
        "/usr/bin/python3",
        {"-c",
         "import sys, tifffile\n"
         "with tifffile.TiffFile(sys.argv[1]) as f:\n"
         "    page = f.pages[0]\n"
         "    a = page.asarray()\n"
         "    print(a.shape, a.dtype, tuple(int(e) for e in page.extrasamples))\n"
         "open(sys.argv[2], 'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\n",
         tif, out});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return {run.Out, ReadAll(out)};
}

// A tile as the tiler names it: its file's place and size in the image.
struct TTilePlace {
    std::string Path;
    std::uint32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

std::vector<TTilePlace> TilesPrinted(const std::string& out, std::uint32_t tileWidth, std::uint32_t tileHeight,
                                     std::uint32_t overlap)
{
    std::vector<TTilePlace> tiles;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // NAME_WxH_xCyR[_oN].psd: the size and the place after the last
        // "_x" but one.
        const std::string name = fs::path(line).stem().string();
        const std::size_t place = name.rfind("_x");
        const std::size_t size = place == std::string::npos ? place : name.rfind('_', place - 1);
        unsigned width = 0, height = 0, column = 0, row = 0;
        if (size == std::string::npos ||
            std::sscanf(name.c_str() + size, "_%uX%u_x%uy%u", &width, &height, &column, &row) != 4) {
            ADD_FAILURE() << "not a tile: " << line;
            continue;
        }
        const std::uint32_t left = (column - 1) * tileWidth, top = (row - 1) * tileHeight;
        tiles.push_back({line, left > overlap ? left - overlap : 0, top > overlap ? top - overlap : 0, width, height});
    }
    return tiles;
}

std::vector<std::string> Paths(const std::vector<TTilePlace>& tiles)
{
    std::vector<std::string> paths;
    for (const TTilePlace& tile : tiles) paths.push_back(tile.Path);
    return paths;
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Every tile a transparent document as psd-tools sees it: one layer with
// the picture's samples, the merged image over white.
void ExpectTransparentTiles(const std::vector<TTilePlace>& tiles, const std::vector<std::uint8_t>& rgba,
                            std::uint32_t imageWidth, std::uint32_t bits)
{
    for (const TTilePlace& tile : tiles) {
        SCOPED_TRACE(tile.Path);
        const TDecodedPsd decoded = DecodeWithPsdTools(tile.Path);
        EXPECT_TRUE(Has(decoded.Description, "4 channels RAW")) << decoded.Description;
        EXPECT_TRUE(Has(decoded.Description, "\ntransparency: channel 4 of 4, shown as RGBA")) << decoded.Description;
        EXPECT_TRUE(Has(decoded.Description, "layers=1\n")) << decoded.Description;
        EXPECT_FALSE(Has(decoded.Description, "problem:")) << decoded.Description;
        const std::vector<std::uint8_t> part =
            Crop(rgba, imageWidth, bits, tile.Left, tile.Top, tile.Width, tile.Height);
        EXPECT_EQ(FirstDifference(decoded.LayerSamples, part), "");
        EXPECT_EQ(FirstDifference(decoded.Samples, OverWhite(part, bits)), "");
    }
}

// The merged RGBA TIFF and PSD of `tiles` in `folder`, against the picture:
// the same alpha, the same colour where a pixel shows, and with
// `everySample` the same colour under full transparency too.
void ExpectMergedBack(const std::vector<std::string>& tiles, const std::vector<std::string>& options,
                      const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& rgba,
                      std::uint32_t width, std::uint32_t height, std::uint32_t bits, bool everySample)
{
    fs::create_directories(folder);
    TProgramRun run = Cli(Joined(Joined({"merge"}, Joined(tiles, options)), {"--alpha", "--format", "tiff", "--output-dir", folder, "-q"}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string tif = folder + "/" + name + ".tif";
    EXPECT_EQ(run.Out, tif + "\n");
    const auto [facts, samples] = ReadWithTifffile(tif, folder + "/read.raw");
    EXPECT_EQ(facts, "(" + std::to_string(height) + ", " + std::to_string(width) + ", 4) uint" +
                         std::to_string(bits) + " (2,)\n");
    EXPECT_EQ(SameWhereVisible(samples, rgba, bits, width), "");
    // The tiler's own tiles keep the colour under full transparency too.
    if (everySample) {
        EXPECT_EQ(FirstDifference(samples, rgba), "");
    }

    run = Cli(Joined(Joined({"merge"}, Joined(tiles, options)), {"--alpha", "--format", "psb", "--output-dir", folder, "-q"}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const TDecodedPsd decoded = DecodeWithPsdTools(folder + "/" + name + ".psd");
    EXPECT_TRUE(Has(decoded.Description, "\ntransparency: channel 4 of 4, shown as RGBA")) << decoded.Description;
    EXPECT_FALSE(Has(decoded.Description, "problem:")) << decoded.Description;
    EXPECT_EQ(SameWhereVisible(decoded.LayerSamples, rgba, bits, width), "");
    if (everySample) {
        EXPECT_EQ(FirstDifference(decoded.LayerSamples, rgba), "");
    }
}

} // namespace

// KRO -> Photoshop tiles with transparency -> merge --alpha -> RGBA TIFF
// and PSD, at 8 and 16 bits, without and with overlap (both seams), the
// tiling on 1, 2 and 7 workers.
TEST(CliAlphaTiles, TheFourSamplesGoThroughTheTilesAndComeBack)
{
    TTempDir dir;
    const std::uint32_t width = 47, height = 29, tileWidth = 20, tileHeight = 12;
    struct TCase {
        std::uint32_t Bits;
        std::uint32_t Overlap;
        const char* Threads;
    };
    for (const TCase& test : {TCase{8, 0, "1"}, TCase{16, 0, "7"}, TCase{8, 3, "2"}, TCase{16, 5, "7"}}) {
        const std::string label = std::to_string(test.Bits) + "-bit o" + std::to_string(test.Overlap);
        SCOPED_TRACE(label + ", " + test.Threads + " threads");
        const std::string folder = dir / label;
        fs::create_directory(folder);
        const std::string stem = folder + "/edge";
        const std::vector<std::uint8_t> rgba = TransparentEdgedPicture(stem + ".kro", width, height, test.Bits);
        const TProgramRun tiled = Cli({"tile", stem + ".kro", "--psd", "--alpha", "--size", "20x12", "--overlap",
                                       std::to_string(test.Overlap), "-q"},
                                      test.Threads);
        ASSERT_EQ(tiled.ExitCode, 0) << tiled.Err;
        const std::vector<TTilePlace> tiles = TilesPrinted(tiled.Out, tileWidth, tileHeight, test.Overlap);
        ASSERT_EQ(tiles.size(), 9u) << tiled.Out;
        ExpectTransparentTiles(tiles, rgba, width, test.Bits);

        const std::string name = "edge_47X29";
        if (test.Overlap == 0) {
            ExpectMergedBack(Paths(tiles), {}, folder + "/merged", name, rgba, width, height, test.Bits, true);
        } else {
            for (const std::string seams : {"cut", "blend"}) {
                SCOPED_TRACE(seams);
                ExpectMergedBack(Paths(tiles), {"--seams", seams}, folder + "/" + seams, name, rgba, width, height,
                                 test.Bits, true);
            }
        }

        // Without --alpha the merge is as before: the picture over white.
        const std::string rgb = folder + "/rgb";
        fs::create_directory(rgb);
        const TProgramRun run = Cli(Joined(Joined({"merge"}, Paths(tiles)), {"--format", "tiff", "--output-dir", rgb, "-q"}));
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const auto [facts, samples] = ReadWithTifffile(rgb + "/" + name + ".tif", rgb + "/read.raw");
        EXPECT_TRUE(Has(facts, ", 3) uint")) << facts;
        EXPECT_EQ(FirstDifference(samples, OverWhite(rgba, test.Bits, false)), "");
    }
}

// Tiles saved again by other writers with their transparency: GIMP's save
// of a tile, one transparent layer over a merged image over white
// (psd-tools), and RGBA TIFFs with unassociated alpha (tifffile), mixed
// with the tiler's own.
TEST(CliAlphaTiles, TilesOtherWritersSavedWithTransparencyMerge)
{
    TTempDir dir;
    const std::uint32_t width = 33, height = 21;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string folder = dir / std::to_string(bits);
        fs::create_directory(folder);
        const std::vector<std::uint8_t> rgba = TransparentEdgedPicture(folder + "/edge.kro", width, height, bits);
        const TProgramRun tiled = Cli({"tile", folder + "/edge.kro", "--psd", "--alpha", "--size", "12x8", "-q"});
        ASSERT_EQ(tiled.ExitCode, 0) << tiled.Err;
        const std::vector<TTilePlace> tiles = TilesPrinted(tiled.Out, 12, 8, 0);
        ASSERT_EQ(tiles.size(), 9u);
        std::vector<std::string> saved;
        for (std::size_t n = 0; n < tiles.size(); ++n) {
            const TTilePlace& tile = tiles[n];
            const std::vector<std::uint8_t> part = Crop(rgba, width, bits, tile.Left, tile.Top, tile.Width, tile.Height);
            const std::string samples = folder + "/part.raw";
            WriteAll(samples, part);
            std::vector<std::string> args;
            if (n == 0) {  // opened and saved again by GIMP
                const std::string resaved = folder + "/gimp.psd";
                ASSERT_EQ(GimpSaveAs(tile.Path, resaved), 0);
                fs::rename(resaved, tile.Path);
                saved.push_back(tile.Path);
                continue;
            }
            if (n % 3 == 0) {  // the tiler's own
                saved.push_back(tile.Path);
                continue;
            }
            if (n % 3 == 1) {
                args = {TESSARAN_PSD_FIXTURE, "raw-alpha", std::to_string(bits), "1", std::to_string(tile.Width),
                        std::to_string(tile.Height), tile.Path, samples};
                saved.push_back(tile.Path);
            } else {
                const std::string tif = fs::path(tile.Path).replace_extension(".tif").string();
                args = {TESSARAN_TIFF_FIXTURE, samples, tif, std::to_string(tile.Width), std::to_string(tile.Height),
                        "4", std::to_string(bits), "extrasamples=unassalpha"};
                fs::remove(tile.Path);
                saved.push_back(tif);
            }
            const TProgramRun written = RunProgram("/usr/bin/python3", args);
            ASSERT_EQ(written.ExitCode, 0) << written.Err;
        }
        ExpectMergedBack(saved, {}, folder + "/merged", "edge_33X21", rgba, width, height, bits, false);
    }
}

// RAW tiles hold no transparency: in a merge with --alpha they are opaque,
// 8 and 16 bits, beside transparent Photoshop tiles.
TEST(CliAlphaTiles, RawTilesMergeFullyOpaque)
{
    TTempDir dir;
    const std::uint32_t width = 13, height = 7;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string folder = dir / std::to_string(bits);
        fs::create_directory(folder);
        std::vector<std::uint8_t> rgba = TransparentEdgedPicture(folder + "/edge.kro", width, height, bits);
        TProgramRun run = Cli({"tile", folder + "/edge.kro", "--size", "7x7", "-q"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const std::string raw = folder + "/edge_6X7_x2y1.raw";
        ASSERT_TRUE(fs::exists(raw)) << run.Out;
        run = Cli({"tile", folder + "/edge.kro", "--psd", "--alpha", "--size", "7x7", "-q"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        run = Cli({"merge", folder + "/edge_7X7_x1y1.psd", raw, "--alpha", "--format", "tiff", "-q"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const std::size_t sampleBytes = bits / 8;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 7; x < width; ++x)
                for (std::size_t b = 0; b < sampleBytes; ++b)
                    rgba[((std::size_t(y) * width + x) * 4 + 3) * sampleBytes + b] = 0xFF;
        const auto [facts, samples] = ReadWithTifffile(folder + "/edge_13X7.tif", folder + "/read.raw");
        EXPECT_EQ(SameWhereVisible(samples, rgba, bits, width), "") << facts;
    }
}

// GIMP in batch mode opens a tile as one layer with transparency, its
// samples those of the picture.
TEST(CliAlphaTiles, GimpOpensATileAsATransparentLayer)
{
    TTempDir dir;
    const std::uint32_t width = 30, height = 20;
    const std::vector<std::uint8_t> rgba = TransparentEdgedPicture(dir / "edge.kro", width, height, 8);
    const TProgramRun tiled = Cli({"tile", dir / "edge.kro", "--psd", "--alpha", "--size", "16x20", "-q"});
    ASSERT_EQ(tiled.ExitCode, 0) << tiled.Err;
    const std::string tile = dir / "edge_16X20_x1y1.psd";
    ASSERT_TRUE(fs::exists(tile)) << tiled.Out;
    auto samples = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        return " " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
               std::to_string(p[3]);
    };
    const std::string gimp = GimpFirstLayerFacts(tile, {{0, 3}, {1, 3}, {9, 7}, {5, 19}});
    EXPECT_TRUE(Has(gimp, "layers 1 alpha 1 precision 150" + samples(0, 3) + samples(1, 3) + samples(9, 7) +
                              samples(5, 19)))
        << gimp;
}

// Transparency where the files cannot hold it is wrong usage (exit 2),
// saying why, and nothing is written.
TEST(CliAlphaTiles, TransparencyWhereNoFileHoldsItIsWrongUsage)
{
    TTempDir dir;
    TransparentEdgedPicture(dir / "edge.kro", 12, 9, 8);
    WriteAll(dir / "flat_12X9.raw", std::vector<std::uint8_t>(12 * 9 * 3, 7));
    ASSERT_EQ(Cli({"tile", dir / "edge.kro", "--psd", "--alpha", "--size", "6x9", "-q"}).ExitCode, 0);
    const std::set<std::string> before = FolderNames(dir.Path());
    struct TCase {
        std::vector<std::string> Args;
        std::string Says;
    };
    const std::vector<TCase> cases{
        {{"tile", dir / "edge.kro", "--alpha", "--size", "6x9"}, "--alpha does not apply to RAW tiles"},
        {{"tile", dir / "flat_12X9.raw", "--psd", "--alpha", "--size", "6x9"}, "has no fourth sample"},
        {{"merge", dir / "edge_6X9_x1y1.psd", dir / "edge_6X9_x2y1.psd", "--alpha"},
         "--alpha does not apply to RAW files"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Args.front() + " " + test.Args[1]);
        const TProgramRun run = Cli(test.Args);
        EXPECT_EQ(run.ExitCode, 2) << run.Err;
        EXPECT_TRUE(Has(run.Err, test.Says)) << run.Err;
        EXPECT_EQ(FolderNames(dir.Path()), before);
    }
}
