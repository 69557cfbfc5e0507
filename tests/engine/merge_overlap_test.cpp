// Merging tiles that overlap their neighbours: cut or blended where they
// meet, against the whole image the tiles were cut from, and the ramp of a
// brightened tile against its formula.

#include "merge/merge_tiles.hpp"
#include "merge/tile_names.hpp"

#include "merge_run.hpp"
#include "recording_front_end.hpp"
#include "tile_sets.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TMergeOutcome MergeSet(const TTileSet& set, TSeams seams, TRecordingFrontEnd& frontEnd)
{
    TMergeRequest request;
    request.Files = set.Files;
    request.CountX = std::int32_t(set.Grid.front().size());
    request.CountY = std::int32_t(set.Grid.size());
    request.Seams = seams;
    return RunMerge(request, frontEnd);
}

const char* SeamsName(TSeams seams)
{
    return seams == TSeams::Cut ? "cut" : "blend";
}

// Samples of a picture with room above them for a brightened tile:
// 0 to 199 at 8 bits, 0 to 51199 at 16.
std::vector<std::uint8_t> SmoothImage(std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    std::vector<std::uint8_t> image;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) {
                const std::uint32_t v = (7 * x + 13 * y + 31 * c) % 200;
                image.push_back(std::uint8_t(bits == 8 ? v : v * 256 + x % 256));
                if (bits == 16) image.push_back(std::uint8_t(v));
            }
    return image;
}

std::uint32_t SampleOf(const std::vector<std::uint8_t>& image, std::size_t index, std::uint32_t bits)
{
    return bits == 8 ? image[index] : image[2 * index] | image[2 * index + 1] << 8;
}

// The mean of the (2 reach + 1)^2 pixels around each one, places past the
// edges taken from the nearest edge pixel; rounded to nearest. 8 bits.
std::vector<std::uint8_t> BoxBlur(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                                  std::int32_t reach)
{
    std::vector<std::uint8_t> blurred(pixels.size());
    const std::int32_t n = (2 * reach + 1) * (2 * reach + 1);
    for (std::int32_t y = 0; y < std::int32_t(height); ++y)
        for (std::int32_t x = 0; x < std::int32_t(width); ++x)
            for (std::int32_t c = 0; c < 3; ++c) {
                std::int32_t sum = 0;
                for (std::int32_t dy = -reach; dy <= reach; ++dy)
                    for (std::int32_t dx = -reach; dx <= reach; ++dx) {
                        const std::int32_t sx = std::clamp(x + dx, 0, std::int32_t(width) - 1);
                        const std::int32_t sy = std::clamp(y + dy, 0, std::int32_t(height) - 1);
                        sum += pixels[(std::size_t(sy) * width + std::size_t(sx)) * 3 + std::size_t(c)];
                    }
                blurred[(std::size_t(y) * width + std::size_t(x)) * 3 + std::size_t(c)] = std::uint8_t((sum + n / 2) / n);
            }
    return blurred;
}

// The share of tile k (1-based) at `at` along an axis of `count` tiles of
// `size` pixels, overlapping by `overlap`: in the 2 x overlap pixels around
// a boundary b the tile after it weighs (i + 0.5) / (2 overlap) at the i-th
// of them, the tile before it the rest. Bands apart from each other only.
double ShareOf(std::int64_t k, std::int64_t count, std::int64_t size, std::int64_t overlap, std::int64_t at)
{
    const auto after = [&](std::int64_t boundary) {  // of the tiles after `boundary`
        const std::int64_t i = at - (boundary - overlap);
        if (i < 0) return 0.0;
        if (i >= 2 * overlap) return 1.0;
        return (double(i) + 0.5) / double(2 * overlap);
    };
    const double before = k == 1 ? 1.0 : after((k - 1) * size);
    const double beyond = k == count ? 0.0 : after(k * size);
    return before - beyond;
}

} // namespace

// Unedited tiles give the image back byte for byte however they meet:
// bands apart, a last column or row narrower than the overlap or than
// twice it, tiles narrower than twice the overlap (bands of neighbouring
// boundaries overlapping), one row or column, one tile.
TEST(MergeOverlap, UneditedTilesMergeToTheImageInBothModes)
{
    struct Case {
        const char* What;
        TOverlapCut Cut;
    };
    const Case cases[] = {
        {"bands apart", {250, 120, 100, 50, 10}},
        {"last column narrower than the overlap", {205, 60, 100, 50, 10}},
        {"last column narrower than twice the overlap", {215, 47, 100, 30, 10}},
        {"tiles narrower than twice the overlap", {61, 43, 10, 9, 7}},
        {"one row", {90, 20, 40, 20, 5}},
        {"one column", {20, 90, 20, 40, 5}},
        {"one tile", {33, 21, 50, 50, 5}},
        {"an overlap of hundreds of pixels", {2100, 1300, 1000, 800, 700}},
    };
    TTempDir dir;
    for (const Case& c : cases)
        for (const std::uint32_t bits : {8u, 16u}) {
            TOverlapCut cut = c.Cut;
            cut.BytesPerPixel = bits / 8 * 3;
            const TTileSet set = WriteOverlappingRawTiles(dir / "scan", SmoothImage(cut.Width, cut.Height, bits), cut);
            for (const TSeams seams : {TSeams::Cut, TSeams::Blend}) {
                SCOPED_TRACE(std::string(c.What) + ", " + std::to_string(bits) + " bits, " + SeamsName(seams));
                TRecordingFrontEnd frontEnd;
                const TMergeOutcome outcome = MergeSet(set, seams, frontEnd);
                ASSERT_TRUE(outcome.Completed) << ::testing::PrintToString(frontEnd.Messages);
                const std::string expected =
                    dir / ("scan_" + std::to_string(cut.Width) + "X" + std::to_string(cut.Height) + ".raw");
                EXPECT_EQ(outcome.OutputPath, expected);
                EXPECT_EQ(FirstDifference(ReadAll(outcome.OutputPath), set.Whole), "");
                EXPECT_EQ(frontEnd.Statuses.back(), "Merge completed");
                fs::remove(outcome.OutputPath);
            }
            for (const std::string& file : set.Files) fs::remove(file);
        }
}

// Photoshop tiles (their merged image read through the row tables) among
// RAW ones, and all Photoshop, overlapping: the image back in both modes.
TEST(MergeOverlap, PhotoshopTilesMergeToTheImageInBothModes)
{
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u}) {
        const TOverlapCut cut{130, 70, 50, 30, 8, bits / 8 * 3};
        TTileSet set = WriteOverlappingRawTiles(dir / "scan", SmoothImage(cut.Width, cut.Height, bits), cut);
        for (std::size_t row = 0; row < set.Grid.size(); ++row)
            for (std::size_t column = 0; column < set.Grid[row].size(); ++column) {
                if (bits == 8 && (row + column) % 2 == 0) continue;  // a mix at 8 bits, all Photoshop at 16
                std::string& tile = set.Grid[row][column];
                const TTileSize size = ParseTileSize(tile);
                const std::string psd = tile.substr(0, tile.size() - 4) + ".psd";
                std::replace(set.Files.begin(), set.Files.end(), tile, psd);
                tile = RawTileToPsd(tile, std::uint32_t(size.Width), std::uint32_t(size.Height), bits, psd);
            }
        for (const TSeams seams : {TSeams::Cut, TSeams::Blend}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + SeamsName(seams));
            TRecordingFrontEnd frontEnd;
            const TMergeOutcome outcome = MergeSet(set, seams, frontEnd);
            ASSERT_TRUE(outcome.Completed) << ::testing::PrintToString(frontEnd.Messages);
            EXPECT_EQ(FirstDifference(ReadAll(outcome.OutputPath), set.Whole), "");
            fs::remove(outcome.OutputPath);
        }
        for (const std::string& file : set.Files) fs::remove(file);
    }
}

// A filter whose reach is at most the overlap, applied to every tile on its
// own, merges with cut seams into the filter of the whole image; blending
// would mix in the tiles' wrong borders, which the blur of tiles narrower
// than twice the overlap shows.
TEST(MergeOverlap, CutSeamsOfTilesBlurredOnTheirOwnEqualTheBlurOfTheWholeImage)
{
    struct Case {
        TOverlapCut Cut;
        std::int32_t Reach;
    };
    const Case cases[] = {
        {{250, 120, 100, 50, 6}, 6},
        {{250, 120, 100, 50, 6}, 3},
        {{97, 51, 12, 11, 8}, 8},
        {{103, 40, 50, 20, 4}, 2},  // a last column of 3 pixels
    };
    TTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<std::uint32_t>{c.Cut.Width, c.Cut.Height, c.Cut.TileWidth,
                                                                         c.Cut.TileHeight, c.Cut.Overlap}) +
                     " reach " + std::to_string(c.Reach));
        const std::vector<std::uint8_t> whole = TestImage(c.Cut.Width, c.Cut.Height, 3);
        const TTileSet set = WriteOverlappingRawTiles(
            dir / "blur", whole, c.Cut,
            [&](std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height, std::uint32_t,
                std::uint32_t) { pixels = BoxBlur(pixels, width, height, c.Reach); });
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome outcome = MergeSet(set, TSeams::Cut, frontEnd);
        ASSERT_TRUE(outcome.Completed) << ::testing::PrintToString(frontEnd.Messages);
        const std::vector<std::uint8_t> blurred = BoxBlur(whole, c.Cut.Width, c.Cut.Height, c.Reach);
        EXPECT_EQ(FirstDifference(ReadAll(outcome.OutputPath), blurred), "");
        fs::remove(outcome.OutputPath);
        // Blended, the tiles' own borders (wrong within the reach of their
        // edges) weigh in: the cut is what gets it right.
        if (c.Reach == std::int32_t(c.Cut.Overlap)) {
            TRecordingFrontEnd blendFrontEnd;
            const TMergeOutcome blend = MergeSet(set, TSeams::Blend, blendFrontEnd);
            ASSERT_TRUE(blend.Completed);
            EXPECT_NE(FirstDifference(ReadAll(blend.OutputPath), blurred), "");
            fs::remove(blend.OutputPath);
        }
        for (const std::string& file : set.Files) fs::remove(file);
    }
}

// One tile brightened: blended, every pixel is the picture plus the
// brightening times that tile's weight, the product of its ramps across and
// down (rounded to nearest); cut, the brightening stops at its core.
TEST(MergeOverlap, ABrightenedTileFadesIntoItsNeighboursAlongTheRamp)
{
    struct Case {
        TOverlapCut Cut;  // bands apart from each other
        std::uint32_t Column, Row;  // the brightened tile
        std::size_t Mixed;  // pixels where it mixes
    };
    const Case cases[] = {
        {{150, 90, 50, 30, 6}, 2, 2, 62 * 42 - 38 * 18},
        // The last column and row 5 pixels wide, less than the overlap: the
        // band is cut at the image's edge, the ramp goes on as it was.
        {{205, 65, 100, 30, 10}, 3, 3, 15 * 15},
        // Weights and sums past 32 bits.
        {{1500, 1500, 500, 500, 240}, 2, 2, 980 * 980 - 20 * 20},
    };
    TTempDir dir;
    for (const Case& test : cases)
    for (const std::uint32_t bits : {8u, 16u}) {
        TOverlapCut cut = test.Cut;
        cut.BytesPerPixel = bits / 8 * 3;
        const std::uint32_t brighter = bits == 8 ? 50 : 12345;
        const std::vector<std::uint8_t> whole = SmoothImage(cut.Width, cut.Height, bits);
        const TTileSet set = WriteOverlappingRawTiles(
            dir / "tone", whole, cut,
            [&](std::vector<std::uint8_t>& pixels, std::uint32_t, std::uint32_t, std::uint32_t column,
                std::uint32_t row) {
                if (column != test.Column || row != test.Row) return;
                for (std::size_t i = 0; i < pixels.size() * 8 / bits; ++i) {
                    const std::uint32_t v = SampleOf(pixels, i, bits) + brighter;
                    if (bits == 8) {
                        pixels[i] = std::uint8_t(v);
                    } else {
                        pixels[2 * i] = std::uint8_t(v);
                        pixels[2 * i + 1] = std::uint8_t(v >> 8);
                    }
                }
            });
        for (const TSeams seams : {TSeams::Blend, TSeams::Cut}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + SeamsName(seams));
            TRecordingFrontEnd frontEnd;
            const TMergeOutcome outcome = MergeSet(set, seams, frontEnd);
            ASSERT_TRUE(outcome.Completed) << ::testing::PrintToString(frontEnd.Messages);
            const std::vector<std::uint8_t> merged = ReadAll(outcome.OutputPath);
            ASSERT_EQ(merged.size(), whole.size());
            std::size_t faults = 0, mixed = 0;
            for (std::int64_t y = 0; y < cut.Height; ++y)
                for (std::int64_t x = 0; x < cut.Width; ++x) {
                    double share = 0;
                    if (seams == TSeams::Blend)
                        share = ShareOf(test.Column, 3, cut.TileWidth, cut.Overlap, x) *
                                ShareOf(test.Row, 3, cut.TileHeight, cut.Overlap, y);
                    else
                        share = x >= (test.Column - 1) * cut.TileWidth && x < test.Column * cut.TileWidth &&
                                        y >= (test.Row - 1) * cut.TileHeight && y < test.Row * cut.TileHeight
                                    ? 1
                                    : 0;
                    if (share > 0 && share < 1) ++mixed;
                    for (std::size_t c = 0; c < 3; ++c) {
                        const std::size_t index = (std::size_t(y) * cut.Width + std::size_t(x)) * 3 + c;
                        const double exact = SampleOf(whole, index, bits) + brighter * share;
                        if (std::abs(double(SampleOf(merged, index, bits)) - exact) > 0.5 + 1e-9 && ++faults <= 5)
                            ADD_FAILURE() << "at " << x << ", " << y << ": " << SampleOf(merged, index, bits)
                                          << " for " << exact;
                    }
                }
            EXPECT_EQ(faults, 0u);
            // Blended, the bands around all four sides and the corners mix.
            EXPECT_EQ(mixed, seams == TSeams::Blend ? test.Mixed : 0u);
            fs::remove(outcome.OutputPath);
        }
        for (const std::string& file : set.Files) fs::remove(file);
    }
}

// Tiles whose overlaps disagree, or whose names do not fit one overlapping
// grid, are refused by name before anything is written.
TEST(MergeOverlap, TilesWhoseOverlapsDisagreeAreRefusedNamingThem)
{
    TTempDir dir;
    const TTileSet set = WriteOverlappingRawTiles(dir / "scan", TestImage(250, 120, 3), {250, 120, 100, 50, 10});
    // The same place written without overlap, with another, and with a
    // size that does not fit.
    const std::string plain = dir / "scan_100X60_x2y1.raw";
    WriteAll(plain, std::vector<std::uint8_t>(100 * 60 * 3));
    const std::string other = dir / "scan_120X60_x2y1_o5.raw";
    WriteAll(other, std::vector<std::uint8_t>(120 * 60 * 3));
    const std::string wide = dir / "scan_130X60_x2y1_o10.raw";
    WriteAll(wide, std::vector<std::uint8_t>(130 * 60 * 3));
    const std::string tall = dir / "scan_120X61_x2y1_o10.raw";
    WriteAll(tall, std::vector<std::uint8_t>(120 * 61 * 3));
    const std::string first = set.Files[0];
    const auto with = [&](const std::string& tile) {
        std::vector<std::string> files = set.Files;
        files[1] = tile;
        return files;
    };
    // An overlap not less than the tile: 30 x 30 tiles of 10 x 10 cut with
    // an overlap of 10 would be named 20X20 ... 20X20.
    std::vector<std::string> tooMuch;
    for (std::uint32_t row = 1; row <= 3; ++row)
        for (std::uint32_t column = 1; column <= 3; ++column) {
            const std::uint32_t w = column == 2 ? 30 : 20, h = row == 2 ? 30 : 20;
            tooMuch.push_back(dir / ("big_" + std::to_string(w) + "X" + std::to_string(h) + "_x" +
                                     std::to_string(column) + "y" + std::to_string(row) + "_o10.raw"));
            WriteAll(tooMuch.back(), std::vector<std::uint8_t>(w * h * 3));
        }
    struct Case {
        const char* What;
        std::vector<std::string> Files;
        std::string Message;
    };
    const Case cases[] = {
        {"a tile without overlap among overlapping ones", with(plain),
         "Tiles of one set overlap alike, but \"" + first + "\" overlaps by 10 pixels and \"" + plain +
             "\" has no overlap: merge the tiles of one tiling at a time"},
        {"another overlap", with(other),
         "Tiles of one set overlap alike, but \"" + first + "\" overlaps by 10 pixels and \"" + other +
             "\" overlaps by 5 pixels: merge the tiles of one tiling at a time"},
        {"a width that does not fit", with(wide),
         "Tile \"" + wide + "\" is 130X60 by its name, but its place X=2 Y=1 needs 120X60, as the names of \"" +
             first + "\" and \"" + set.Files.back() + "\" say"},
        {"a height that does not fit", with(tall),
         "Tile \"" + tall + "\" is 120X61 by its name, but its place X=2 Y=1 needs 120X60, as the names of \"" +
             first + "\" and \"" + set.Files.back() + "\" say"},
        {"an overlap as large as the tiles", tooMuch,
         "Tile \"" + tooMuch[0] + "\" overlaps by 10 pixels, not less than its tile size 10X10"},
    };
    const auto before = FolderNames(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome outcome = RunMerge({c.Files, 3, 3}, frontEnd);
        EXPECT_FALSE(outcome.Completed);
        EXPECT_EQ(frontEnd.Messages, std::vector<std::string>{c.Message});
        EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{"Unable to merge images"});
        EXPECT_EQ(FolderNames(dir.Path()), before);
    }

    // A tile whose bytes are not what its name says is refused by name,
    // and the incomplete output goes.
    fs::remove(set.Files[4]);
    WriteAll(set.Files[4], std::vector<std::uint8_t>(10));
    TRecordingFrontEnd frontEnd;
    EXPECT_FALSE(MergeSet(set, TSeams::Blend, frontEnd).Completed);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_EQ(frontEnd.Messages[0].rfind("Tile \"" + set.Files[4] + "\" has 10 bytes of pixels instead of ", 0), 0u)
        << frontEnd.Messages[0];
    EXPECT_EQ(FolderNames(dir.Path()), before);
}

// A stop in the band two grid rows share (their tiles open at once, a
// Photoshop one among them) closes every tile, removes the incomplete
// output and leaves an earlier merged file as it was.
TEST(MergeOverlap, AStopInASharedBandClosesTheTilesAndKeepsTheEarlierFile)
{
    TTempDir dir;
    const TOverlapCut cut{90, 60, 40, 30, 5, 3};
    TTileSet set = WriteOverlappingRawTiles(dir / "scan", TestImage(90, 60, 3), cut);
    std::string& tile = set.Grid[1][1];
    const TTileSize size = ParseTileSize(tile);
    const std::string psd = tile.substr(0, tile.size() - 4) + ".psd";
    std::replace(set.Files.begin(), set.Files.end(), tile, psd);
    tile = RawTileToPsd(tile, std::uint32_t(size.Width), std::uint32_t(size.Height), 8, psd);
    const std::vector<std::uint8_t> earlier = TestImage(4, 4, 3, 5);
    WriteAsEarlierOutput(dir / "scan_90X60.raw", earlier);
    const auto before = FolderNames(dir.Path());
    TRecordingFrontEnd frontEnd;
    // Row 2's files begin at line 25: lines 25 to 34 are shared.
    frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.Statuses.size() >= 30; };
    EXPECT_THROW(MergeSet(set, TSeams::Blend, frontEnd), TOperationStopped);
    EXPECT_EQ(frontEnd.LastStatus(), "Merge stopped");
    EXPECT_NE(std::find(frontEnd.Statuses.begin(), frontEnd.Statuses.end(), "Converting X=2 Y=2 to RAW (could take long time)"),
              frontEnd.Statuses.end());
    EXPECT_EQ(FolderNames(dir.Path()), before);
    EXPECT_EQ(ReadAll(dir / "scan_90X60.raw"), earlier);
    // Nothing is left open: /proc/self/fd holds no tile.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        const fs::path target = fs::read_symlink(entry.path(), ignored);
        EXPECT_EQ(target.string().find(dir.Path().string()), std::string::npos) << target;
    }
}
