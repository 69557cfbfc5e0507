// preview --alpha: the picture put over --background (white by default),
// each sample colour x alpha + background x (1 - alpha) rounded to nearest,
// read back by ImageMagick; without --alpha the fourth sample is ignored
// as before. KRO, RGBA TIFF and Photoshop inputs alike, with 1, 2 and 7
// workers.
#include "image_readers.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TProgramRun Cli(const std::vector<std::string>& args, const std::string& threads = "2")
{
    std::vector<std::string> all{"TESSARAN_THREADS=" + threads, TESSARAN_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all);
}

// KRO pixels (8 or 16 bits, big-endian) with a transparent border, a half
// transparent band and patterned alpha elsewhere.
std::vector<std::uint8_t> BorderedPixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    std::vector<std::uint8_t> kro = PatternPixels(width, height, bits);
    const std::size_t sampleBytes = bits / 8;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* alpha = &kro[((std::size_t(y) * width + x) * 4 + 3) * sampleBytes];
            int value = -1;
            if (x < 9 || y < 5) value = 0;
            else if (y < 12) value = 0x80;
            else if (x < width / 2) value = 0xFF;
            if (value >= 0)
                for (std::size_t b = 0; b < sampleBytes; ++b) alpha[b] = std::uint8_t(value);
        }
    return kro;
}

// The picture over `under` by the formula, at the picture's depth, shown by
// the high byte at 16 bits.
std::vector<std::uint8_t> OverBackground(const std::vector<std::uint8_t>& kro, std::uint32_t bits,
                                         const std::uint32_t under[3])
{
    const std::uint64_t max = bits == 8 ? 255 : 65535;
    const std::size_t sampleBytes = bits / 8;
    auto sample = [&](std::size_t i) {
        return bits == 8 ? std::uint64_t(kro[i]) : std::uint64_t(kro[2 * i] << 8 | kro[2 * i + 1]);
    };
    std::vector<std::uint8_t> rgb;
    for (std::size_t p = 0; p < kro.size() / sampleBytes / 4; ++p) {
        const std::uint64_t a = sample(4 * p + 3);
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint64_t background = bits == 8 ? under[c] : under[c] * 257;
            const std::uint64_t value = (sample(4 * p + c) * a + background * (max - a) + max / 2) / max;
            rgb.push_back(std::uint8_t(bits == 8 ? value : value >> 8));
        }
    }
    return rgb;
}

} // namespace

TEST(CliAlphaPreview, PutsThePictureOverTheBackgroundByTheFormula)
{
    TTempDir dir;
    const std::uint32_t width = 90, height = 64;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string stem = dir / ("edge" + std::to_string(bits));
        const std::vector<std::uint8_t> kro = BorderedPixels(width, height, bits);
        WriteKro(stem + ".kro", width, height, bits, kro);
        // The same picture as an RGBA TIFF and as a Photoshop file (whose
        // colour comes back from its white matte: compared where opaque).
        ASSERT_EQ(Cli({"convert", stem + ".kro", "--format", "tiff", "--alpha"}).ExitCode, 0);
        ASSERT_EQ(Cli({"convert", stem + ".kro", "--format", "psb", "--alpha"}).ExitCode, 0);
        const std::string size = "_90X64";

        struct Case {
            std::vector<std::string> Options;
            std::uint32_t Under[3];
        };
        const Case cases[] = {{{"--alpha"}, {255, 255, 255}}, {{"--alpha", "--background", "0,64,255"}, {0, 64, 255}}};
        for (const Case& test : cases) {
            SCOPED_TRACE(::testing::PrintToString(test.Options));
            const std::vector<std::uint8_t> expected = OverBackground(kro, bits, test.Under);
            for (const std::string& input : {stem + ".kro", stem + size + ".tif"})
                for (const char* threads : {"1", "2", "7"}) {
                    SCOPED_TRACE(input + ", " + threads + " workers");
                    const std::string png = dir / "out.png";
                    std::vector<std::string> args{"preview", input, "--output", png};
                    args.insert(args.end(), test.Options.begin(), test.Options.end());
                    const TProgramRun run = Cli(args, threads);
                    ASSERT_EQ(run.ExitCode, 0) << run.Err;
                    EXPECT_EQ(FirstDifference(ReadPngImage(png).Raw, expected), "");
                }
            // The Photoshop file: opaque pixels as the formula, the rest
            // within the rounding its matte costs.
            const std::string png = dir / "psd.png";
            std::vector<std::string> args{"preview", stem + size + ".psd", "--output", png};
            args.insert(args.end(), test.Options.begin(), test.Options.end());
            ASSERT_EQ(Cli(args).ExitCode, 0);
            const std::vector<std::uint8_t> fromPsd = ReadPngImage(png).Raw;
            ASSERT_EQ(fromPsd.size(), expected.size());
            int worst = 0;
            for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(fromPsd[i] - expected[i]));
            EXPECT_LE(worst, 1);
        }

        // Without --alpha the fourth sample plays no part, as before: the
        // KRO's colour as it is.
        const std::string png = dir / "plain.png";
        ASSERT_EQ(Cli({"preview", stem + ".kro", "--output", png}).ExitCode, 0);
        std::vector<std::uint8_t> colour;
        for (std::size_t p = 0; p < std::size_t(width) * height; ++p)
            for (std::size_t c = 0; c < 3; ++c) colour.push_back(kro[(4 * p + c) * (bits / 8)]);
        EXPECT_EQ(FirstDifference(ReadPngImage(png).Raw, colour), "");
    }
}

// A smaller preview is the mean of the pixels over the background.
TEST(CliAlphaPreview, ASmallerPreviewAveragesThePixelsOverTheBackground)
{
    TTempDir dir;
    const std::uint32_t width = 90, height = 64;
    const std::vector<std::uint8_t> kro = BorderedPixels(width, height, 8);
    WriteKro(dir / "edge.kro", width, height, 8, kro);
    const std::uint32_t white[3] = {255, 255, 255};
    const std::vector<std::uint8_t> over = OverBackground(kro, 8, white);
    // 45 x 32: each pixel the mean of a 2 x 2 block.
    ASSERT_EQ(Cli({"preview", dir / "edge.kro", "--alpha", "--size", "45", "--output", dir / "small.png"}).ExitCode, 0);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 45; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                std::uint32_t sum = 0;
                for (std::uint32_t dy = 0; dy < 2; ++dy)
                    for (std::uint32_t dx = 0; dx < 2; ++dx)
                        sum += over[((2 * y + dy) * std::size_t(width) + 2 * x + dx) * 3 + c];
                expected.push_back(std::uint8_t((sum + 2) / 4));
            }
    EXPECT_EQ(FirstDifference(ReadPngImage(dir / "small.png").Raw, expected), "");
}

// A picture without a fourth sample (a RAW file) is opaque: over any
// background it shows its own pixels, at 8 and 16 bits.
TEST(CliAlphaPreview, APictureWithoutTransparencyShowsItsOwnPixels)
{
    TTempDir dir;
    const std::uint32_t width = 90, height = 64;
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string stem = dir / ("flat" + std::to_string(bits));
        const std::vector<std::uint8_t> kro = BorderedPixels(width, height, bits);
        WriteKro(stem + ".kro", width, height, bits, kro);
        ASSERT_EQ(Cli({"convert", stem + ".kro"}).ExitCode, 0);
        std::vector<std::uint8_t> colour;
        for (std::size_t p = 0; p < std::size_t(width) * height; ++p)
            for (std::size_t c = 0; c < 3; ++c) colour.push_back(kro[(4 * p + c) * (bits / 8)]);
        const std::string png = dir / "raw.png";
        const TProgramRun run = Cli({"preview", stem + "_90X64.raw", "--alpha", "--background", "0,64,255", "--output", png});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(FirstDifference(ReadPngImage(png).Raw, colour), "");
    }
}
