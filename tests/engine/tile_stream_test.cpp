// Tiles encoded as their rows come, a few at a time, as the pyramid's
// workers feed them.
#include "pyramid/tile_stream.hpp"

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
std::vector<std::uint8_t> Encode(TTileSuffix suffix, const std::vector<std::uint32_t>& counts)
{
    const std::vector<std::uint8_t> pixels = Pixels();
    std::vector<const std::uint8_t*> rows;
    for (std::uint32_t y = 0; y < Height; ++y) rows.push_back(pixels.data() + std::size_t(y) * Width * 3);
    const auto stream = StartTileStream(suffix, 75, Width, Height);
    std::uint32_t next = 0;
    for (const std::uint32_t count : counts) {
        stream->AddRows(rows.data() + next, count);
        next += count;
    }
    return stream->Finish();
}

} // namespace

TEST(TileStream, RowsFedInRunsGiveTheFileOfAllRowsAtOnce)
{
    for (const TTileSuffix suffix : {TTileSuffix::Jpg, TTileSuffix::Png, TTileSuffix::Webp}) {
        SCOPED_TRACE(int(suffix));
        const std::vector<std::uint8_t> whole = Encode(suffix, {Height});
        ASSERT_GT(whole.size(), 100u);
        // Runs shorter than, across and longer than a JPEG block row.
        EXPECT_EQ(Encode(suffix, {1, 5, 17}), whole);
        EXPECT_EQ(Encode(suffix, {16, 7}), whole);
    }
}

TEST(TileStream, MissingOrExtraRowsAreRefused)
{
    for (const TTileSuffix suffix : {TTileSuffix::Jpg, TTileSuffix::Png, TTileSuffix::Webp}) {
        SCOPED_TRACE(int(suffix));
        EXPECT_THROW(Encode(suffix, {Height - 1}), std::runtime_error);
        EXPECT_THROW(Encode(suffix, {Height, 1}), std::runtime_error);
    }
}
