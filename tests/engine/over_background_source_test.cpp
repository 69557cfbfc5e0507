// A picture with transparency read as RGB over a background colour, in
// order and by rectangles, against the formula worked out here.
#include "input_factory/over_background_source.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>

namespace {

// Little-endian RGB samples of the KRO pixels over `under` (8-bit samples;
// a 16-bit one is x 257), rounded to nearest.
std::vector<std::uint8_t> Over(const std::vector<std::uint8_t>& kro, std::uint32_t bits, const TBackground& under)
{
    const std::uint64_t max = bits == 8 ? 255 : 65535;
    // 257 maps the 8-bit range exactly onto the 16-bit one: 255 * 257 = 65535.
    const std::uint64_t scale = bits == 8 ? 1 : 257;
    const std::uint64_t background[3] = {under.Red * scale, under.Green * scale, under.Blue * scale};
    auto sample = [&](std::size_t i) {
        // 16-bit KRO samples are stored high byte first, the reverse of the output.
        return bits == 8 ? std::uint64_t(kro[i]) : std::uint64_t(kro[2 * i] << 8 | kro[2 * i + 1]);
    };
    std::vector<std::uint8_t> rgb;
    for (std::size_t p = 0; p < kro.size() / (bits / 8) / 4; ++p) {
        const std::uint64_t a = sample(4 * p + 3);
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding max / 2 before the division rounds to nearest. With sample 100, alpha 128 and
            // background 200 in 8 bits: (12800 + 25400 + 127) / 255 = 150, where plain truncation
            // would give 149.
            const std::uint64_t value = (sample(4 * p + c) * a + background[c] * (max - a) + max / 2) / max;
            rgb.push_back(std::uint8_t(value));
            // The low byte went in just above, so the high byte follows it.
            if (bits == 16) rgb.push_back(std::uint8_t(value >> 8));
        }
    }
    return rgb;
}

} // namespace

TEST(OverBackgroundSource, GivesThePictureOverTheColourInOrderAndByRectangles)
{
    TTempDir dir;
    const std::uint32_t width = 41, height = 29;
    const TBackground under{200, 10, 99};
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string kro = dir / ("p" + std::to_string(bits) + ".kro");
        const std::vector<std::uint8_t> pixels = PatternPixels(width, height, bits);
        WriteKro(kro, width, height, bits, pixels);
        const std::vector<std::uint8_t> expected = Over(pixels, bits, under);
        const std::unique_ptr<TImageSource> source = OpenImageSourceOverBackground(kro, under);
        ASSERT_EQ(source->Shape().Channels, 3u);
        const std::size_t pixelBytes = source->Shape().PixelBytes();

        // Five pixels at a time do not divide the 41 * 29 = 1189 pixels evenly, so the reading has
        // to cope with a block that is not full.
        std::vector<std::uint8_t> all, block(5 * source->StoredPixelBytes()), raw(5 * pixelBytes);
        while (const std::size_t got = source->ReadNext(block.data(), block.size())) {
            // The count comes from the bytes actually read; using the block's size would convert
            // stale pixels after a short read.
            const std::size_t count = got / source->StoredPixelBytes();
            EXPECT_EQ(source->ToRaw(block.data(), count, raw.data()), count * pixelBytes);
            all.insert(all.end(), raw.begin(), raw.begin() + std::ptrdiff_t(count * pixelBytes));
        }
        EXPECT_EQ(FirstDifference(all, expected), "");

        // Every third pixel of every third row from (2, 1), from a second source.
        const std::unique_ptr<TImageSource> again = source->OpenAnother();
        // The last column taken is 2 + 3 * 12 = 38 and the last row 1 + 3 * 8 = 25, both inside
        // the picture.
        const std::uint64_t columns = 13, rows = 9;
        std::vector<std::uint8_t> rect(columns * rows * pixelBytes), wanted;
        again->ReadRect(2, 1, columns, rows, 3, rect.data());
        for (std::uint64_t y = 0; y < rows; ++y)
            for (std::uint64_t x = 0; x < columns; ++x) {
                // The step applies to both axes: x = 1, y = 1 is column 5 of row 4, pixel 4 * 41 +
                // 5 = 169.
                const auto* at = expected.data() + ((1 + 3 * y) * width + 2 + 3 * x) * pixelBytes;
                wanted.insert(wanted.end(), at, at + pixelBytes);
            }
        EXPECT_EQ(FirstDifference(rect, wanted), "");
        // Column 40 is the last one, so a width of 2 reaches one pixel past the edge and must be
        // refused.
        EXPECT_THROW(again->ReadRect(40, 0, 2, 1, 1, rect.data()), std::invalid_argument);
    }
}
