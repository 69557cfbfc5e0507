// The smaller levels of pyramidal TIFFs written by tifffile and libvips:
// the preview and the viewer's overviews read the smallest level large
// enough, show the picture the full image shows (within rounding), and
// never take for a level an image of other proportions or of another kind.
#include "tiff/tiff_directories.hpp"
#include "tiff/tiff_image_source.hpp"

#include "image_readers.hpp"
#include "preview/kro_preview.hpp"
#include "recording_front_end.hpp"
#include "run_program.hpp"
#include "test_files.hpp"
#include "viewer/viewer_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

const std::string PyramidFixture = TESSARAN_TIFF_PYRAMID_FIXTURE;
constexpr std::uint32_t Width = 2048, Height = 1536;

// A gradient of Width x Height pixels as tifffile writes it (`kind` as the
// fixture takes it).
std::string Tifffile(const TTempDir& dir, const std::string& kind)
{
    const std::string path = dir / (kind + ".tif");
    const TProgramRun run = RunProgram(
        "/usr/bin/python3", {PyramidFixture, kind, path, std::to_string(Width), std::to_string(Height)});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return path;
}

// libvips' pyramid of `plain`: its levels as SubIFDs uncompressed, or as
// further images deflated.
std::string VipsPyramid(const TTempDir& dir, const std::string& plain, bool subIfds)
{
    const std::string path = dir / (subIfds ? "vips_subifd.tif" : "vips_pyramid.tif");
    std::vector<std::string> args = {"tiffsave",     plain, path,          "--pyramid",     "--tile",
                                     "--tile-width", "128", "--tile-height", "128", "--compression",
                                     subIfds ? "none" : "deflate"};
    if (subIfds) args.push_back("--subifd");
    const TProgramRun run = RunProgram("/usr/bin/vips", args);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return path;
}

struct TPreviewRun {
    TReadImage Picture;
    std::uint64_t BytesRead = 0;
};

TPreviewRun Preview(const TTempDir& dir, const std::string& path, std::uint32_t longSide)
{
    TPreviewJob job;
    job.KroPath = path;
    job.PngPath = dir / "preview.png";
    job.LongSide = longSide;
    TRecordingFrontEnd frontEnd;
    const std::uint64_t before = TTiffImageSource::BytesReadFromFiles;
    WriteKroPreview(job, frontEnd);
    TPreviewRun run;
    run.BytesRead = TTiffImageSource::BytesReadFromFiles - before;
    run.Picture = ReadPngImage(job.PngPath);
    return run;
}

// The largest difference of one sample between two pictures of one size.
int LargestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    int largest = 0;
    for (std::size_t n = 0; n < std::min(a.size(), b.size()); ++n) largest = std::max(largest, std::abs(a[n] - b[n]));
    return largest;
}

// Takes pieces until the reader has read everything asked for.
std::vector<TViewPiece> ReadOverviews(TViewerReader& reader)
{
    std::vector<TViewPiece> pieces;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        TViewerReader::TResults results = reader.Take();
        EXPECT_EQ(results.Error, "");
        for (auto& piece : results.Pieces) pieces.push_back(std::move(piece));
        if (results.Idle || std::chrono::steady_clock::now() > end) return pieces;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The overview pieces' samples, coarse overview first, as 8-bit RGB.
std::vector<std::uint8_t> OverviewSamples(const std::vector<TViewPiece>& pieces, bool averaged)
{
    std::vector<std::uint8_t> samples;
    for (const TViewPiece& piece : pieces) {
        if (!piece.Overview || (piece.Area.Step == 1) != averaged) continue;
        for (const std::uint32_t pixel : piece.Pixels)
            for (const int shift : {16, 8, 0}) samples.push_back(std::uint8_t(pixel >> shift));
    }
    return samples;
}

TKroHeader HeaderOf(const std::string& path)
{
    TTiffImageSource source(path);
    TKroHeader header{};
    header.Width = std::uint32_t(source.Shape().Width);
    header.Height = std::uint32_t(source.Shape().Height);
    header.Bits = source.Shape().Bits;
    return header;
}

} // namespace

TEST(TiffReducedImages, PreviewsOfPyramidsComeFromTheSmallestLevelLargeEnough)
{
    TTempDir dir;
    const std::string plain = Tifffile(dir, "plain");
    const std::string pyramids[] = {Tifffile(dir, "subifds"), Tifffile(dir, "chain"), VipsPyramid(dir, plain, false),
                                    VipsPyramid(dir, plain, true)};
    // Long side of the preview, and the level that serves it.
    struct Case {
        std::uint32_t LongSide;
        std::uint64_t LevelWidth, LevelHeight;
    };
    const Case cases[] = {{256, 256, 192}, {200, 256, 192}, {300, 512, 384}, {1024, 1024, 768}, {100, 128, 96}};
    for (const Case& test : cases) {
        SCOPED_TRACE("long side " + std::to_string(test.LongSide));
        const TPreviewRun full = Preview(dir, plain, test.LongSide);
        for (const std::string& path : pyramids) {
            SCOPED_TRACE(path);
            TTiffImageSource source(path);
            const TOverviewSize size = FitOverviewSize(Width, Height, test.LongSide);
            const std::unique_ptr<TImageSource> level = source.OpenReduced(size.Width, size.Height);
            ASSERT_TRUE(level);
            EXPECT_EQ(level->Shape().Width, test.LevelWidth);
            EXPECT_EQ(level->Shape().Height, test.LevelHeight);
            EXPECT_EQ(level->Kind(), "TIFF");

            const TPreviewRun reduced = Preview(dir, path, test.LongSide);
            EXPECT_EQ(reduced.Picture.Width, full.Picture.Width);
            EXPECT_EQ(reduced.Picture.Height, full.Picture.Height);
            EXPECT_LE(LargestDifference(reduced.Picture.Raw, full.Picture.Raw), 3);
            // The full image's tiles are not read: the level holds a
            // quarter of its bytes at most, read once by each of the
            // preview's two threads at most.
            EXPECT_LT(reduced.BytesRead * 3, 2 * std::filesystem::file_size(plain));
            EXPECT_LT(reduced.BytesRead, full.BytesRead);
        }
    }
}

TEST(TiffReducedImages, ImagesThatAreNoSmallerCopyOfThePictureAreNeverRead)
{
    TTempDir dir;
    const std::string plain = Tifffile(dir, "plain");
    // White images of other proportions, in grey, a page, one not marked:
    // read, any of them would whiten the preview.
    const std::string decoys = Tifffile(dir, "decoys");
    const std::string pyramid = Tifffile(dir, "subifds");
    struct Case {
        std::string Path;
        std::uint32_t LongSide;
    };
    const Case cases[] = {{decoys, 256}, {decoys, 1024}, {plain, 256}, {pyramid, 2000}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Path + " at " + std::to_string(test.LongSide));
        const TOverviewSize size = FitOverviewSize(Width, Height, test.LongSide);
        TTiffImageSource source(test.Path);
        EXPECT_FALSE(source.OpenReduced(size.Width, size.Height));
        const TPreviewRun full = Preview(dir, plain, test.LongSide);
        EXPECT_EQ(Preview(dir, test.Path, test.LongSide).Picture.Raw, full.Picture.Raw);
    }
    // A level is no source of levels of its own.
    TTiffImageSource source(pyramid);
    const std::unique_ptr<TImageSource> level = source.OpenReduced(512, 384);
    ASSERT_TRUE(level);
    EXPECT_FALSE(level->OpenReduced(128, 96));
}

TEST(TiffReducedImages, ALevelIsPickedOnlyOfTheImagesKindAndProportions)
{
    const TTiffPixelLayout rgb{};
    TTiffPixelLayout grey = rgb;
    grey.Colours = 1;
    grey.Samples = 1;
    auto image = [](std::uint64_t width, std::uint64_t height, const TTiffPixelLayout& layout, bool reduced = true) {
        TTiffOtherImage other;
        other.Place.Index = std::uint32_t(width);
        other.Width = width;
        other.Height = height;
        other.Reduced = reduced;
        other.Layout.Layout = layout;
        other.CodecThere = true;
        return other;
    };
    TTiffOtherImage refused = image(251, 151, rgb);
    refused.Layout.Refusal = "16-bit floating-point samples";
    TTiffOtherImage noCodec = image(251, 151, rgb);
    noCodec.CodecThere = false;
    struct Case {
        std::vector<TTiffOtherImage> Images;
        std::uint64_t WantedWidth, WantedHeight;
        std::uint64_t Picked;  // the width of the one picked, 0 for none
    };
    // Levels of a 1001 x 601 image, its sides halved and rounded up.
    const std::vector<TTiffOtherImage> levels = {image(501, 301, rgb), image(251, 151, rgb), image(126, 76, rgb),
                                                 image(63, 38, rgb)};
    const Case cases[] = {
        {levels, 250, 150, 251},
        {levels, 252, 100, 501},
        {levels, 100, 151, 251},
        {levels, 64, 38, 126},
        {levels, 600, 300, 0},
        {{image(1001, 601, rgb)}, 100, 60, 0},          // not smaller
        {{image(250, 75, rgb)}, 100, 60, 0},            // other proportions
        {{image(251, 150, grey)}, 100, 60, 0},          // another kind
        {{image(251, 151, rgb, false)}, 100, 60, 0},    // not marked as reduced
        {{refused, noCodec}, 100, 60, 0},
        {{image(63, 38, rgb), image(251, 151, grey), image(501, 301, rgb)}, 100, 60, 501},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.WantedWidth) + " x " + std::to_string(test.WantedHeight));
        const std::optional<TTiffOtherImage> picked =
            PickReducedImage(test.Images, rgb, 1001, 601, test.WantedWidth, test.WantedHeight);
        EXPECT_EQ(picked ? picked->Width : 0, test.Picked);
    }
}

TEST(TiffReducedImages, TheViewersOverviewsComeFromThePyramidsLevels)
{
    TTempDir dir;
    const std::string plain = Tifffile(dir, "plain");
    // Uncompressed as the plain file is: the bytes read tell which image.
    const std::string pyramid = VipsPyramid(dir, plain, true);
    std::vector<TViewPiece> pieces[2];
    std::uint64_t bytes[2];
    for (int n = 0; n < 2; ++n) {
        const std::string& path = n == 0 ? plain : pyramid;
        const std::uint64_t before = TTiffImageSource::BytesReadFromFiles;
        TViewerReader reader(path, HeaderOf(path), [] {});
        pieces[n] = ReadOverviews(reader);
        bytes[n] = TTiffImageSource::BytesReadFromFiles - before;
    }
    for (const bool averaged : {false, true}) {
        SCOPED_TRACE(averaged ? "averaged overview" : "coarse overview");
        const std::vector<std::uint8_t> full = OverviewSamples(pieces[0], averaged);
        const std::vector<std::uint8_t> reduced = OverviewSamples(pieces[1], averaged);
        ASSERT_FALSE(full.empty());
        // The coarse overview's single pixels lie up to half a level's
        // pixel from the full image's: a few steps of the gradient.
        EXPECT_LE(LargestDifference(reduced, full), averaged ? 3 : 6);
    }
    EXPECT_LT(bytes[1] * 3, bytes[0]);
}
