// The viewer's reading thread on its own: the overviews, an area, a pixel,
// each piece where it belongs.
#include "viewer/viewer_reader.hpp"

#include "test_files.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Takes pieces until the reader has read everything asked for.
TViewerReader::TResults ReadAll(TViewerReader& reader)
{
    TViewerReader::TResults all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto results = reader.Take();
        for (auto& piece : results.Pieces) all.Pieces.push_back(std::move(piece));
        if (results.Pixel) all.Pixel = results.Pixel;
        all.Error = results.Error;
        if ((results.Idle && all.Pixel) || std::chrono::steady_clock::now() > end) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

TEST(ViewerReader, ReadsTheOverviewsAnAreaAndAPixel)
{
    TTempDir dir;
    const std::string kro = dir / "halves.kro";
    // Red left of x = 500, blue from there on.
    WriteKro(kro, 1000, 600, 16, KroPixels(1000, 600, 16, [](std::uint32_t x, std::uint32_t) {
                 return x < 500 ? std::array<std::uint32_t, 3>{0xFF00, 0, 0} : std::array<std::uint32_t, 3>{0, 0, 0xFF00};
             }));
    TKroHeader header = CheckKroHeader(kro).Header;
    TViewerReader reader(kro, header, [] {});
    reader.RequestArea({490, 100, 20, 3, 1});
    reader.RequestPixel(700, 10);
    const TViewerReader::TResults results = ReadAll(reader);
    EXPECT_EQ(results.Error, "");
    ASSERT_TRUE(results.Pixel);
    EXPECT_EQ(results.Pixel->Red, 0u);
    EXPECT_EQ(results.Pixel->Blue, 0xFF00u);
    EXPECT_EQ(results.Pixel->Bits, 16u);
    EXPECT_TRUE(results.Pixel->InFile);

    std::uint64_t coarseRows = 0, averagedRows = 0, areaRows = 0;
    for (const TViewPiece& piece : results.Pieces) {
        ASSERT_EQ(piece.Pixels.size(), piece.Area.Columns * piece.Rows);
        auto at = [&](std::uint64_t column) { return piece.Pixels[column]; };
        if (!piece.Overview) {
            // The area: exact pixels 490..509, the border between 499 and 500.
            EXPECT_EQ(piece.SampleWidth, 1.0);
            EXPECT_EQ(at(9), 0xFF0000u);
            EXPECT_EQ(at(10), 0x0000FFu);
            areaRows += piece.Rows;
        } else if (piece.Area.Step > 1) {
            // Every 16th pixel: sample 31 is pixel 496, sample 32 pixel 512.
            EXPECT_EQ(piece.Area, (TSampleArea{0, 0, 63, 38, 16}));
            EXPECT_EQ(at(31), 0xFF0000u);
            EXPECT_EQ(at(32), 0x0000FFu);
            coarseRows += piece.Rows;
        } else {
            // The preview's averaged overview, 512 x 307: column 255 averages
            // pixel 499, column 256 pixels 500 and 501.
            EXPECT_EQ(piece.Area, (TSampleArea{0, 0, 512, 307, 1}));
            EXPECT_DOUBLE_EQ(piece.SampleWidth, 1000.0 / 512);
            EXPECT_DOUBLE_EQ(piece.SampleHeight, 600.0 / 307);
            EXPECT_EQ(at(255), 0xFF0000u);
            EXPECT_EQ(at(256), 0x0000FFu);
            averagedRows += piece.Rows;
        }
    }
    EXPECT_EQ(coarseRows, 38u);
    EXPECT_EQ(averagedRows, 307u);
    EXPECT_EQ(areaRows, 3u);
}

TEST(ViewerReader, APixelOutsideThePictureIsNoRequestAndReadingGoesOn)
{
    TTempDir dir;
    const std::string kro = dir / "small.kro";
    WriteKro(kro, 40, 30, 8, KroPixels(40, 30, 8, [](std::uint32_t x, std::uint32_t y) {
                 return std::array<std::uint32_t, 3>{x, y, 7};
             }));
    TKroHeader header = CheckKroHeader(kro).Header;
    TViewerReader reader(kro, header, [] {});
    const std::pair<std::uint64_t, std::uint64_t> outside[] = {{40, 0}, {0, 30}, {UINT64_MAX, UINT64_MAX}};
    std::uint32_t y = 0;
    for (const auto& [badX, badY] : outside) {
        // The bad request alone first, until the reader has nothing to do.
        reader.RequestPixel(badX, badY);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!reader.Take().Idle && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        reader.RequestPixel(39, ++y);
        const TViewerReader::TResults results = ReadAll(reader);
        EXPECT_EQ(results.Error, "") << badX << ", " << badY;
        ASSERT_TRUE(results.Pixel) << badX << ", " << badY;
        EXPECT_EQ(results.Pixel->Red, 39u);
        EXPECT_EQ(results.Pixel->Green, y);
    }
}
