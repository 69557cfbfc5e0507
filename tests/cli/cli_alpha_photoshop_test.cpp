// convert --alpha into and out of Photoshop files: the fourth sample as the
// document's transparency (a merged image of four channels, its colour
// matted over white as Photoshop keeps it), read back by psd-tools; RGBA
// TIFFs and Photoshop files as inputs keep their transparency too.
#include "gimp_batch.hpp"
#include "psd_decode.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A sample of little-endian RGBA bytes, and its setter.
std::uint32_t At(const std::vector<std::uint8_t>& rgba, std::size_t i, std::uint32_t bits)
{
    return bits == 8 ? rgba[i] : std::uint32_t(rgba[2 * i] | rgba[2 * i + 1] << 8);
}
void Put(std::vector<std::uint8_t>& to, std::uint32_t value, std::uint32_t bits)
{
    to.push_back(std::uint8_t(value));
    if (bits == 16) to.push_back(std::uint8_t(value >> 8));
}

// KRO pixels of a pattern whose first column is fully transparent and
// second fully opaque; and the same as little-endian RGBA samples.
std::vector<std::uint8_t> KroWithEdges(std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    std::vector<std::uint8_t> kro = PatternPixels(width, height, bits);
    const std::size_t sampleBytes = bits / 8;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            for (std::size_t b = 0; b < sampleBytes; ++b)
                kro[((std::size_t(y) * width + x) * 4 + 3) * sampleBytes + b] = x == 0 ? 0 : 0xFF;
    return kro;
}
std::vector<std::uint8_t> LittleEndian(std::vector<std::uint8_t> kro, std::uint32_t bits)
{
    if (bits == 16)
        for (std::size_t i = 0; i + 1 < kro.size(); i += 2) std::swap(kro[i], kro[i + 1]);
    return kro;
}

// Colour over white by its alpha, rounded to nearest: what Photoshop keeps.
std::vector<std::uint8_t> MattedOverWhite(const std::vector<std::uint8_t>& rgba, std::uint32_t bits)
{
    const std::uint64_t max = bits == 8 ? 255 : 65535;
    std::vector<std::uint8_t> out;
    for (std::size_t p = 0; p < rgba.size() / (bits / 8) / 4; ++p) {
        const std::uint64_t a = At(rgba, 4 * p + 3, bits);
        for (std::size_t c = 0; c < 3; ++c) Put(out, std::uint32_t((At(rgba, 4 * p + c, bits) * a + max / 2) / max + max - a), bits);
        Put(out, std::uint32_t(a), bits);
    }
    return out;
}

// The matted colour taken off white again (rounded to nearest; black where
// alpha is 0), as a reader of the Photoshop file gives it.
std::vector<std::uint8_t> Unmatted(const std::vector<std::uint8_t>& matted, std::uint32_t bits)
{
    const std::uint64_t max = bits == 8 ? 255 : 65535;
    std::vector<std::uint8_t> out;
    for (std::size_t p = 0; p < matted.size() / (bits / 8) / 4; ++p) {
        const std::uint64_t a = At(matted, 4 * p + 3, bits);
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint64_t s = At(matted, 4 * p + c, bits);
            const std::uint64_t share = s + a > max ? s + a - max : 0;
            Put(out, a == 0 ? 0 : std::uint32_t(std::min(max, (share * max + a / 2) / a)), bits);
        }
        Put(out, std::uint32_t(a), bits);
    }
    return out;
}

// A TIFF's samples as tifffile reads them (16-bit ones little-endian),
// after its shape and sample type.
std::pair<std::string, std::vector<std::uint8_t>> TifffileSamples(const std::string& tif, const std::string& out)
{
    const TProgramRun run = RunProgram(
        "/usr/bin/python3",
        {"-c",
         "import sys, tifffile\n"
         "a = tifffile.imread(sys.argv[1])\n"
         "print(a.shape, a.dtype)\n"
         "open(sys.argv[2], 'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\n",
         tif, out});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return {run.Out, ReadAll(out)};
}

// `rows` rows of `pixels` RGBA pixels from `left`, `top` of a picture
// `width` pixels wide.
std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t bits,
                               std::uint32_t left, std::uint32_t top, std::uint32_t pixels, std::uint32_t rows)
{
    const std::size_t pixelBytes = 4 * (bits / 8);
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = top; y < top + rows; ++y) {
        const auto* from = rgba.data() + (std::size_t(y) * width + left) * pixelBytes;
        out.insert(out.end(), from, from + pixels * pixelBytes);
    }
    return out;
}

// Samples of a TIFF as libvips reads them.
std::vector<std::uint8_t> VipsSamples(const std::string& tif, const std::string& out)
{
    const TProgramRun vips = RunProgram("/usr/bin/vips", {"rawsave", tif, out});
    EXPECT_EQ(vips.ExitCode, 0) << vips.Err;
    return ReadAll(out);
}

} // namespace

TEST(CliAlphaPhotoshop, KeepsTheFourthSampleAsTheDocumentsTransparency)
{
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::uint32_t width = 61, height = 33;
        const std::string stem = dir / ("edge" + std::to_string(bits));
        const std::vector<std::uint8_t> kro = KroWithEdges(width, height, bits);
        WriteKro(stem + ".kro", width, height, bits, kro);
        const std::vector<std::uint8_t> rgba = LittleEndian(kro, bits);
        const std::string size = "_" + std::to_string(width) + "X" + std::to_string(height);

        // KRO -> PSD: four channels that psd-tools takes as colour and transparency.
        TProgramRun run = Cli({"convert", stem + ".kro", "--format", "psb", "--alpha"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const std::string psd = stem + size + ".psd";
        EXPECT_EQ(run.Out, psd + "\n");
        const TDecodedPsd decoded = DecodeWithPsdTools(psd);
        EXPECT_TRUE(Has(decoded.Description, "4 channels RAW")) << decoded.Description;
        EXPECT_TRUE(Has(decoded.Description, "\ntransparency: channel 4 of 4, shown as RGBA")) << decoded.Description;
        EXPECT_TRUE(Has(decoded.Description, "layers=1\n")) << decoded.Description;
        EXPECT_TRUE(Has(decoded.Description, "\nlayer 1: 'Layer 1' pixel")) << decoded.Description;
        EXPECT_FALSE(Has(decoded.Description, "problem:")) << decoded.Description;
        const std::vector<std::uint8_t> matted = MattedOverWhite(rgba, bits);
        EXPECT_EQ(FirstDifference(decoded.Samples, matted), "");
        // The layer holds the samples exactly, the colour under any alpha.
        EXPECT_EQ(FirstDifference(decoded.LayerSamples, rgba), "");

        // PSD -> TIFF: the samples come back exactly, read from the layer,
        // the colour under a transparent pixel too.
        const std::string fromPsd = dir / ("from psd " + std::to_string(bits));
        std::filesystem::create_directory(fromPsd);
        run = Cli({"convert", psd, "--format", "tiff", "--alpha", "--output-dir", fromPsd});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const std::vector<std::uint8_t> back = VipsSamples(fromPsd + "/edge" + std::to_string(bits) + size + ".tif",
                                                           dir / "back.raw");
        EXPECT_EQ(FirstDifference(back, rgba), "");

        // KRO -> RGBA TIFF -> PSD: the TIFF's alpha becomes the same transparency.
        ASSERT_EQ(Cli({"convert", stem + ".kro", "--format", "tiff", "--alpha"}).ExitCode, 0);
        const std::string fromTiff = dir / ("from tiff " + std::to_string(bits));
        std::filesystem::create_directory(fromTiff);
        run = Cli({"convert", stem + size + ".tif", "--format", "psb", "--alpha", "--output-dir", fromTiff});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(FirstDifference(DecodeWithPsdTools(fromTiff + "/edge" + std::to_string(bits) + size + ".psd").Samples,
                                  matted),
                  "");

        // Without --alpha a Photoshop input stays the picture over white.
        run = Cli({"convert", psd, "--format", "tiff", "--output-dir", fromTiff});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        std::vector<std::uint8_t> overWhite;
        for (std::size_t i = 0; i < matted.size() / (bits / 8); ++i)
            if (i % 4 != 3) Put(overWhite, At(matted, i, bits), bits);
        EXPECT_EQ(FirstDifference(VipsSamples(fromTiff + "/edge" + std::to_string(bits) + size + ".tif", dir / "rgb.raw"),
                                  overWhite),
                  "");
    }
}

// A PSB (a side above 30000 pixels) marks its transparency with the large
// document's longer lengths, and psd-tools reads it the same.
TEST(CliAlphaPhotoshop, ALargeDocumentCarriesItsTransparencyToo)
{
    TTempDir dir;
    const std::uint32_t width = 30001, height = 2;
    const std::vector<std::uint8_t> kro = KroWithEdges(width, height, 8);
    WriteKro(dir / "wide.kro", width, height, 8, kro);
    const TProgramRun run = Cli({"convert", dir / "wide.kro", "--format", "psb", "--alpha"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const TDecodedPsd decoded = DecodeWithPsdTools(dir / "wide_30001X2.psb");
    EXPECT_TRUE(Has(decoded.Description, "PSB 30001x2 8-bit RGB 4 channels")) << decoded.Description;
    EXPECT_TRUE(Has(decoded.Description, "\ntransparency: channel 4 of 4, shown as RGBA")) << decoded.Description;
    EXPECT_FALSE(Has(decoded.Description, "problem:")) << decoded.Description;
    EXPECT_EQ(FirstDifference(decoded.Samples, MattedOverWhite(kro, 8)), "");
    EXPECT_EQ(FirstDifference(decoded.LayerSamples, kro), "");
}

// GIMP (in batch mode) opens the file as one layer with transparency, at
// its depth (precision 150: 8-bit, 250: 16-bit), the samples those of the
// picture (checked at 8 bits, where GIMP gives back bytes).
TEST(CliAlphaPhotoshop, GimpOpensATransparentLayer)
{
    TTempDir dir;
    const std::uint32_t width = 61, height = 33;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string stem = dir / ("edge" + std::to_string(bits));
        const std::vector<std::uint8_t> kro = KroWithEdges(width, height, bits);
        WriteKro(stem + ".kro", width, height, bits, kro);
        ASSERT_EQ(Cli({"convert", stem + ".kro", "--format", "psb", "--alpha"}).ExitCode, 0);
        const std::string psd = stem + "_61X33.psd";
        // Layers, the first one's alpha, the precision, and at 8 bits the
        // samples of pixels (0, 3), (1, 3) and (30, 20).
        const std::string gimp = GimpFirstLayerFacts(psd, {{0, 3}, {1, 3}, {30, 20}});
        auto samples = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = &kro[(std::size_t(y) * width + x) * 4];
            return " " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
                   std::to_string(p[3]);
        };
        const std::string expected = bits == 8 ? "layers 1 alpha 1 precision 150" + samples(0, 3) + samples(1, 3) +
                                                     samples(30, 20)
                                               : "layers 1 alpha 1 precision 250";
        EXPECT_TRUE(Has(gimp, expected)) << gimp;
    }
}

// A document Tessaran writes with --alpha keeps the samples exactly in its
// one layer, while its merged image, matted over white, rounds the colour
// of a faint pixel away (at alpha 3 only a few colour levels are left).
// Read back with --alpha, whole and by a region far down the picture, it
// gives the KRO's four samples exactly; without --alpha, the picture over
// white as before. Both a PSD and a PSB (a side above 30000 pixels), whose
// region's rows lie beyond the first band read.
TEST(CliAlphaPhotoshop, ATransparentDocumentOfOneLayerComesBackExactly)
{
    TTempDir dir;
    struct TCase {
        std::uint32_t Width, Height;
        const char* Extension;
        std::uint32_t Left, Top, Pixels, Rows;
    };
    const TCase cases[] = {{61, 33, ".psd", 7, 20, 40, 11}, {30001, 40, ".psb", 29000, 36, 1001, 4}};
    for (const TCase& c : cases)
        for (const std::uint32_t bits : {8u, 16u}) {
            const std::string name = "faint" + std::to_string(c.Width) + "-" + std::to_string(bits);
            SCOPED_TRACE(name);
            const std::uint32_t max = bits == 8 ? 255 : 65535;
            // Low alphas throughout, a few fully transparent and opaque pixels.
            const std::uint32_t alphas[] = {0, 1, 2, 3, 5, 9, 40, max};
            std::vector<std::uint8_t> kro = PatternPixels(c.Width, c.Height, bits);
            const std::size_t sampleBytes = bits / 8;
            for (std::size_t p = 0; p < std::size_t(c.Width) * c.Height; ++p) {
                const std::uint32_t alpha = alphas[(p + p / c.Width) % std::size(alphas)];
                for (std::size_t b = 0; b < sampleBytes; ++b)
                    kro[(p * 4 + 3) * sampleBytes + b] = std::uint8_t(alpha >> (8 * (sampleBytes - 1 - b)));
            }
            const std::string stem = dir / name;
            WriteKro(stem + ".kro", c.Width, c.Height, bits, kro);
            const std::vector<std::uint8_t> rgba = LittleEndian(kro, bits);
            const std::vector<std::uint8_t> matted = MattedOverWhite(rgba, bits);
            // The matte alone would not give the samples back.
            ASSERT_NE(FirstDifference(Unmatted(matted, bits), rgba), "");

            const std::string size = "_" + std::to_string(c.Width) + "X" + std::to_string(c.Height);
            TProgramRun run = Cli({"convert", stem + ".kro", "--format", "psb", "--alpha"});
            ASSERT_EQ(run.ExitCode, 0) << run.Err;
            const std::string psd = stem + size + c.Extension;
            ASSERT_EQ(run.Out, psd + "\n");

            const std::string whole = dir / (name + " whole");
            std::filesystem::create_directory(whole);
            run = Cli({"convert", psd, "--format", "tiff", "--alpha", "--output-dir", whole});
            ASSERT_EQ(run.ExitCode, 0) << run.Err;
            auto [facts, back] = TifffileSamples(whole + "/" + name + size + ".tif", dir / "back.raw");
            EXPECT_EQ(facts, "(" + std::to_string(c.Height) + ", " + std::to_string(c.Width) + ", 4) uint" +
                                 std::to_string(bits) + "\n");
            EXPECT_EQ(FirstDifference(back, rgba), "");

            const std::string region = std::to_string(c.Left) + "," + std::to_string(c.Top) + "," +
                                       std::to_string(c.Pixels) + "," + std::to_string(c.Rows);
            const std::string part = dir / (name + " region");
            std::filesystem::create_directory(part);
            run = Cli({"convert", psd, "--format", "tiff", "--alpha", "--region", region, "--output-dir", part});
            ASSERT_EQ(run.ExitCode, 0) << run.Err;
            ASSERT_EQ(std::distance(std::filesystem::directory_iterator(part), {}), 1);
            const std::string partTif = std::filesystem::directory_iterator(part)->path();
            EXPECT_EQ(FirstDifference(TifffileSamples(partTif, dir / "part.raw").second,
                                      Crop(rgba, c.Width, bits, c.Left, c.Top, c.Pixels, c.Rows)),
                      "");

            // Without --alpha: the merged image over white, as before.
            const std::string opaque = dir / (name + " opaque");
            std::filesystem::create_directory(opaque);
            run = Cli({"convert", psd, "--format", "tiff", "--output-dir", opaque});
            ASSERT_EQ(run.ExitCode, 0) << run.Err;
            std::vector<std::uint8_t> overWhite;
            for (std::size_t i = 0; i < matted.size() / sampleBytes; ++i)
                if (i % 4 != 3) Put(overWhite, At(matted, i, bits), bits);
            EXPECT_EQ(FirstDifference(TifffileSamples(opaque + "/" + name + size + ".tif", dir / "rgb.raw").second,
                                      overWhite),
                      "");
        }
}
