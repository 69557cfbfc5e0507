// Photoshop inputs with their transparency kept (OpenImageSource with
// keepAlpha): files psd-tools wrote, read as RGBA in order and by
// rectangles, against the picture the fixture script works out on its own.
#include "psd/psd_image_source.hpp"

#include "input_factory/open_image_source.hpp"
#include "psd_fixtures.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

namespace {

// `rows` rows and `pixels` pixels from `left`, `top`, every `step`-th, of an
// RGBA picture `width` pixels wide.
std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::size_t pixelBytes,
                               std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                               std::uint32_t step)
{
    std::vector<std::uint8_t> out;
    for (std::uint64_t y = 0; y < rows; ++y)
        for (std::uint64_t x = 0; x < pixels; ++x) {
            const auto* at = picture.data() + ((top + y * step) * width + left + x * step) * pixelBytes;
            out.insert(out.end(), at, at + pixelBytes);
        }
    return out;
}

} // namespace

TEST(PsdImageSourceAlpha, KeepsThePicturesTransparencyAsAFourthSample)
{
    const char* const kinds[] = {
        "matted+alpha",    // merged colour over white, as Photoshop stores it: taken off the white
        "unmatted+alpha",  // merged colour stored unmatted by a library: kept as it is
        "not-real+alpha",  // the layers composed over nothing
        "groups+alpha",    // groups with opacity and masks, over nothing
        "no-layers+alpha", // no transparency at all: fully opaque
        "flat-matted+alpha",  // no layers, the merged image's transparency marked by a tagged block
    };
    const std::uint32_t width = 37, height = 23;
    TTempDir dir;
    std::vector<TPsdFixture> fixtures;
    for (const std::uint32_t bits : {8u, 16u})
        for (const std::uint32_t version : {1u, 2u})
            for (const char* kind : kinds)
                fixtures.push_back({kind, bits, version, width, height,
                                    dir / (std::string(kind) + "-" + std::to_string(bits) + "-v" +
                                           std::to_string(version) + ".psd")});
    const std::vector<std::vector<std::uint8_t>> pictures = WritePsdFixtures(fixtures);
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const TPsdFixture& f = fixtures[i];
        SCOPED_TRACE(f.Path);
        const std::unique_ptr<TImageSource> source = OpenImageSource(f.Path, true);
        ASSERT_EQ(source->Shape().Channels, 4u);
        const std::size_t pixelBytes = source->Shape().PixelBytes();
        ASSERT_EQ(pictures[i].size(), std::size_t(width) * height * pixelBytes);

        // In order, in blocks of awkward sizes.
        std::vector<std::uint8_t> all, block(7 * pixelBytes + 3), raw(block.size());
        while (const std::size_t got = source->ReadNext(block.data(), block.size())) {
            ASSERT_EQ(got % pixelBytes, 0u);
            raw.resize(got);
            EXPECT_EQ(source->ToRaw(block.data(), got / pixelBytes, raw.data()), got);
            all.insert(all.end(), raw.begin(), raw.end());
        }
        EXPECT_EQ(FirstDifference(all, pictures[i]), "");

        // Rectangles, a step of 3 and one above the rows read (read again).
        std::vector<std::uint8_t> rect(10 * 6 * pixelBytes);
        source->ReadRect(5, 4, 10, 6, 3, rect.data());
        EXPECT_EQ(FirstDifference(rect, Crop(pictures[i], width, pixelBytes, 5, 4, 10, 6, 3)), "");
        rect.resize(std::size_t(width) * pixelBytes);
        source->ReadRect(0, 1, width, 1, 1, rect.data());
        EXPECT_EQ(FirstDifference(rect, Crop(pictures[i], width, pixelBytes, 0, 1, width, 1, 1)), "");
        source->Close();

        // Without keepAlpha the same file gives three samples a pixel.
        EXPECT_EQ(OpenImageSource(f.Path, false)->Shape().Channels, 3u);
    }
}
