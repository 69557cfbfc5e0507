// Tiles encoded as their rows come, a few at a time, as the pyramid's
// workers feed them, and tiles gathered whole.
#include "pyramid/tile_stream.hpp"

#include "pyramid_files.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

constexpr std::uint32_t Width = 37, Height = 23;

std::vector<std::uint8_t> Pixels()
{
    std::vector<std::uint8_t> pixels(std::size_t(Width) * 3 * Height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t((i * 7919) >> 3 ^ i);
    return pixels;
}

// The tile fed in runs of `counts` rows.
std::vector<std::uint8_t> Encode(TTileSuffix suffix, const std::vector<std::uint32_t>& counts, int windowBits = 15)
{
    const std::vector<std::uint8_t> pixels = Pixels();
    std::vector<const std::uint8_t*> rows;
    for (std::uint32_t y = 0; y < Height; ++y) rows.push_back(pixels.data() + std::size_t(y) * Width * 3);
    const auto stream = StartTileStream(suffix, 75, Width, Height, windowBits);
    std::uint32_t next = 0;
    for (const std::uint32_t count : counts) {
        stream->AddRows(rows.data() + next, count);
        next += count;
    }
    return stream->Finish().TakeAll();
}

TDecodedTile Decoded(const std::vector<std::uint8_t>& file, const char* extension)
{
    TTempDir dir;
    WriteAll(dir / (std::string("tile.") + extension), file);
    return DecodeTile(dir / (std::string("tile.") + extension));
}

} // namespace

TEST(TileStream, RowsFedInRunsGiveTheFileOfTheTileGatheredWhole)
{
    const std::vector<std::uint8_t> pixels = Pixels();
    // JPEG: the same encoder either way, so the same bytes.
    const std::vector<std::uint8_t> whole = EncodeTile(TTileSuffix::Jpg, 75, pixels.data(), Width, Height, Width * 3).TakeAll();
    ASSERT_GT(whole.size(), 100u);
    // Runs shorter than, across and longer than a JPEG block row.
    EXPECT_EQ(Encode(TTileSuffix::Jpg, {Height}), whole);
    EXPECT_EQ(Encode(TTileSuffix::Jpg, {1, 5, 17}), whole);
    EXPECT_EQ(Encode(TTileSuffix::Jpg, {16, 7}), whole);
    // PNG: every compressor window gives the tile's own pixels back.
    const std::vector<std::uint8_t> png = EncodeTile(TTileSuffix::Png, 75, pixels.data(), Width, Height, Width * 3).TakeAll();
    EXPECT_EQ(Decoded(png, "png").Rgb, pixels);
    for (const int windowBits : {9, 12, 15}) {
        SCOPED_TRACE(windowBits);
        const TDecodedTile streamed = Decoded(Encode(TTileSuffix::Png, {1, 5, 17}, windowBits), "png");
        EXPECT_EQ(streamed.Width, Width);
        EXPECT_EQ(streamed.Rgb, pixels);
    }
    const TDecodedTile webp =
        Decoded(EncodeTile(TTileSuffix::Webp, 75, pixels.data(), Width, Height, Width * 3).TakeAll(), "webp");
    EXPECT_EQ(webp.Width, Width);
    EXPECT_EQ(webp.Height, Height);
    EXPECT_THROW(StartTileStream(TTileSuffix::Webp, 75, Width, Height), std::invalid_argument);
}

TEST(TileStream, MissingOrExtraRowsAreRefused)
{
    for (const TTileSuffix suffix : {TTileSuffix::Jpg, TTileSuffix::Png}) {
        SCOPED_TRACE(int(suffix));
        EXPECT_THROW(Encode(suffix, {Height - 1}), std::runtime_error);
        EXPECT_THROW(Encode(suffix, {Height, 1}), std::runtime_error);
    }
}
