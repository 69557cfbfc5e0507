// One merged line of overlapping RGBA tiles: all four samples mixed by the
// same weights across the overlap (the colour as stored, whatever the
// alpha), each tile's own samples where it is alone.
#include "merge/seam_line.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a line of identical RGBA pixels, so an expected value depends only on a pixel's weights.
// 16-bit samples go low byte first, the order Sample() reads them in.
std::vector<std::uint8_t> Line(std::size_t pixels, const std::uint32_t rgba[4], std::uint32_t bits)
{
    std::vector<std::uint8_t> line;
    for (std::size_t p = 0; p < pixels; ++p)
        for (std::size_t c = 0; c < 4; ++c) {
            line.push_back(std::uint8_t(rgba[c]));
            if (bits == 16) line.push_back(std::uint8_t(rgba[c] >> 8));
        }
    return line;
}

// The index counts samples, not pixels or bytes: sample c of pixel x is x * 4 + c, and at 16 bits
// it starts at byte 2 * index.
std::uint32_t Sample(const std::vector<std::uint8_t>& line, std::size_t index, std::uint32_t bits)
{
    return bits == 8 ? line[index] : std::uint32_t(line[2 * index] | line[2 * index + 1] << 8);
}

} // namespace

TEST(SeamLine, FourSamplesMixAcrossTheOverlapByTheSameWeights)
{
    // Two tiles of cores 6 and 5 overlapping by 3: files [0, 9) and [3, 11).
    const TOverlapAxis across{2, 6, 5, 3};
    for (const std::uint32_t bits : {8u, 16u})
        for (const TSeams seams : {TSeams::Cut, TSeams::Blend}) {
            SCOPED_TRACE(std::to_string(bits) + (seams == TSeams::Cut ? " bits, cut" : " bits, blend"));
            // 257 stretches 8-bit values over the 16-bit range: 255 * 257 = 65535.
            const std::uint32_t scale = bits == 8 ? 1 : 257;
            // The right tile fully transparent, its colour kept under it.
            const std::uint32_t left[4] = {10 * scale, 20 * scale, 250 * scale, 255 * scale};
            // Zero opacity must not reduce this tile's share. With equal weights the 8-bit red is
            // (10 + 200) / 2 = 105, not the left tile's 10.
            const std::uint32_t right[4] = {200 * scale, 100 * scale, 0, 0};
            const std::vector<std::uint8_t> leftLine = Line(std::size_t(across.FileSize(1)), left, bits);
            const std::vector<std::uint8_t> rightLine = Line(std::size_t(across.FileSize(2)), right, bits);
            const std::uint8_t* const lines[2] = {leftLine.data(), rightLine.data()};
            const TSeamLine seamLine(across, seams, bits, 4);
            std::vector<std::uint8_t> mixed(std::size_t(across.Size()) * 4 * bits / 8);
            std::vector<iovec> pieces;
            seamLine.Compose({{1, lines}}, 1, mixed.data(), pieces);
            std::vector<std::uint8_t> merged;
            // The line comes as a list of memory ranges, joined here in order without asking which
            // buffer each points into.
            for (const iovec& piece : pieces) {
                const auto* from = static_cast<const std::uint8_t*>(piece.iov_base);
                merged.insert(merged.end(), from, from + piece.iov_len);
            }
            // Fatal, because Sample() below indexes the merged line without a bounds check.
            ASSERT_EQ(merged.size(), mixed.size());

            const std::uint32_t unit = WeightUnit(across);
            bool sawMix = false;
            for (std::int64_t x = 0; x < across.Size(); ++x) {
                // A tile that WeightsAt() does not list at x keeps the weight 0.
                std::uint64_t weightLeft = 0, weightRight = 0;
                for (const TTileWeight& weight : WeightsAt(across, seams, x))
                    (weight.Tile == 1 ? weightLeft : weightRight) = weight.Weight;
                ASSERT_EQ(weightLeft + weightRight, unit);
                sawMix = sawMix || (weightLeft > 0 && weightRight > 0);
                for (std::size_t c = 0; c < 4; ++c) {
                    // Half a unit is added to round to nearest. Alpha at equal weights with a unit
                    // of 2 gives (255 + 0 + 1) / 2 = 128.
                    const std::uint64_t expected = (weightLeft * left[c] + weightRight * right[c] + unit / 2) / unit;
                    EXPECT_EQ(Sample(merged, std::size_t(x) * 4 + c, bits), expected) << "x " << x << " sample " << c;
                }
            }
            // Blending must mix somewhere, and a cut must give each pixel wholly to one tile.
            EXPECT_EQ(sawMix, seams == TSeams::Blend);
        }
}
