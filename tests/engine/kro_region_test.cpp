// The conversion of a rectangle: its groups of rows, its countdown, a stop.
#include "kro/kro_region.hpp"

#include "core/block_buffer.hpp"
#include "recording_front_end.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

TEST(RegionInsideImage, TakesEveryRectangleWithinTheImageAndNothingElse)
{
    const TKroHeader header = AcceptedKroHeader(40, 30, 8);
    struct Case {
        TKroRegion Region;
        bool Inside;
    };
    const Case cases[] = {
        {{0, 0, 40, 30}, true},  {{39, 29, 1, 1}, true},  {{0, 0, 41, 1}, false}, {{0, 0, 1, 31}, false},
        {{40, 0, 1, 1}, false},  {{0, 30, 1, 1}, false},  {{5, 5, 0, 1}, false},  {{5, 5, 1, 0}, false},
        {{1, 0, UINT64_MAX, 1}, false},  // a sum that would wrap round
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegionInsideImage(c.Region, header), c.Inside)
            << c.Region.Left << "," << c.Region.Top << "," << c.Region.Width << "," << c.Region.Height;
}

// As many whole rows at a time as the buffer holds, the status counting the
// rows still to come; a stop between groups of rows removes the output.
TEST(ConvertKroRegion, CountsDownTheRowsAndStopsCleanly)
{
    TTempDir dir;
    // 3000 pixels of 6 bytes a row: 466 rows fill a block, so 1000 rows take
    // three groups.
    const std::uint32_t width = 3000, height = 1000;
    WriteSparseKro(dir / "wide.kro", width, height, 16, std::uint64_t(width) * height * 8);
    const TBlockBuffer buffer = AllocateBlockBuffer(BlockBufferSize);
    const TKroRegion region{0, 0, width, height};

    TRecordingFrontEnd frontEnd;
    ConvertKroRegion(dir / "wide.kro", dir / "wide.raw", {}, AcceptedKroHeader(width, height, 16), region,
                     {buffer.get(), BlockBufferSize}, frontEnd);
    EXPECT_EQ(frontEnd.Statuses, (std::vector<std::string>{"Converting... (534)", "Converting... (68)",
                                                           "Converting... (0)", "Conversion completed"}));
    EXPECT_EQ(std::filesystem::file_size(dir / "wide.raw"), std::uint64_t(width) * height * 6);

    TRecordingFrontEnd stopping;
    stopping.OnEvents = [&] { stopping.Stop = stopping.EventRounds == 2; };
    EXPECT_THROW(ConvertKroRegion(dir / "wide.kro", dir / "stopped.raw", {}, AcceptedKroHeader(width, height, 16), region,
                                  {buffer.get(), BlockBufferSize}, stopping),
                 TOperationStopped);
    EXPECT_EQ(stopping.LastStatus(), "Conversion stopped");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"wide.kro", "wide.raw"}));
}

// A row wider than the buffer holds goes in pieces of the buffer's width,
// each in its place.
TEST(ConvertKroRegion, RowsWiderThanTheBufferGoInPiecesInTheirPlace)
{
    if (SanitizedBuild) GTEST_SKIP() << "writes 60 MB: too slow with the sanitizers";
    TTempDir dir;
    const std::uint32_t width = 1500000, height = 3;
    const auto pixels = PatternPixels(width, height, 16);
    WriteKro(dir / "long.kro", width, height, 16, pixels);
    const TBlockBuffer buffer = AllocateBlockBuffer(BlockBufferSize);
    const TKroRegion region{1, 1, width - 2, 2};

    TRecordingFrontEnd frontEnd;
    ConvertKroRegion(dir / "long.kro", dir / "long.raw", {}, AcceptedKroHeader(width, height, 16), region,
                     {buffer.get(), BlockBufferSize}, frontEnd);
    const auto whole = ExpectedRaw(pixels, 16);
    std::vector<std::uint8_t> expected;
    for (std::uint64_t y = 1; y <= 2; ++y) {
        const auto row = whole.begin() + std::ptrdiff_t((y * width + 1) * 6);
        expected.insert(expected.end(), row, row + std::ptrdiff_t((width - 2) * 6));
    }
    EXPECT_EQ(FirstDifference(ReadAll(dir / "long.raw"), expected), "");
    EXPECT_EQ(frontEnd.LastStatus(), "Conversion completed");
}
