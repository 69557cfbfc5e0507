// The Photoshop source read out of order: rectangles above, below and far
// from the rows read before give the pixels of the file read in order,
// whether its merged image is raw or RLE (PSD and PSB row tables), matted
// over white, or the picture is composed from layers.
#include "psd/psd_image_source.hpp"

#include "psd_fixtures.hpp"
#include "shared_pool_size.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

namespace {

struct TRect {
    std::uint64_t Left, Top, Pixels, Rows;
    std::uint32_t Step;
};

// The rectangle's pixels cut out of the whole picture in the RAW layout.
std::vector<std::uint8_t> CutOut(const std::vector<std::uint8_t>& picture, const TImageShape& shape, const TRect& rect)
{
    const std::size_t pixel = shape.PixelBytes();
    std::vector<std::uint8_t> out;
    for (std::uint64_t r = 0; r < rect.Rows; ++r)
        for (std::uint64_t x = 0; x < rect.Pixels; ++x) {
            const std::uint64_t at = ((rect.Top + r * rect.Step) * shape.Width + rect.Left + x * rect.Step) * pixel;
            out.insert(out.end(), picture.begin() + std::ptrdiff_t(at), picture.begin() + std::ptrdiff_t(at + pixel));
        }
    return out;
}

std::vector<std::uint8_t> ReadInOrder(TImageSource& source)
{
    std::vector<std::uint8_t> picture(source.Shape().Bytes());
    std::size_t done = 0;
    while (std::size_t got = source.ReadNext(picture.data() + done, std::min<std::size_t>(1 << 20, picture.size() - done)))
        done += got;
    EXPECT_EQ(done, picture.size());
    return picture;
}

} // namespace

TEST(PsdImageSource, RectanglesReadOutOfOrderGiveThePixelsReadInOrder)
{
    TTempDir dir;
    // Heights of several bands of rows (a band is about 4 MiB).
    std::vector<TPsdFixture> fixtures = {
        {"no-layers", 8, 1, 2000, 1500, dir / "rle.psd"},
        {"no-layers", 16, 2, 1000, 1100, dir / "rle16.psb"},
        {"no-layers-raw", 8, 1, 2000, 1500, dir / "raw.psd"},
        {"no-layers-raw", 16, 2, 1000, 1100, dir / "raw16.psb"},
        {"unmatted", 8, 1, 2000, 1500, dir / "unmatted.psd"},
        {"not-real", 8, 1, 2000, 1500, dir / "layers.psd"},
    };
    const std::vector<std::vector<std::uint8_t>> expected = WritePsdFixtures(fixtures);
    for (std::size_t n = 0; n < fixtures.size(); ++n) {
        SCOPED_TRACE(fixtures[n].Path);
        TPsdImageSource inOrder(fixtures[n].Path);
        const std::vector<std::uint8_t> picture = ReadInOrder(inOrder);
        if (!expected[n].empty()) {
            EXPECT_TRUE(picture == expected[n]);
        }
        // In order, bands are decoded side by side by as many readers as
        // there are workers (up to 4): the same rows.
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::to_string(threads) + " workers");
            TSharedPoolSize pool(threads);
            {
                TPsdImageSource again(fixtures[n].Path);
                EXPECT_TRUE(ReadInOrder(again) == picture);
            }
            EXPECT_TRUE(PoolGoesIdle());
        }
        const TImageShape shape = inOrder.Shape();
        const std::uint64_t last = shape.Height - 1;
        // Far down first, then above, then back down past a band, single
        // rows at both ends, and stepped rectangles across bands.
        const TRect rects[] = {
            {10, last - 5, 100, 6, 1}, {0, 0, shape.Width, 2, 1},     {500, 700, 300, 40, 1},
            {3, 1, 200, 300, 3},       {0, last, shape.Width, 1, 1},  {0, 0, 1, 1, 1},
            {7, 300, 30, 20, 31},      {shape.Width - 1, 5, 1, 3, 1}, {0, last / 2, shape.Width, 1, 1},
        };
        TPsdImageSource source(fixtures[n].Path);
        for (const TRect& rect : rects) {
            SCOPED_TRACE(std::to_string(rect.Left) + ", " + std::to_string(rect.Top) + " step " +
                         std::to_string(rect.Step));
            std::vector<std::uint8_t> raw(rect.Pixels * rect.Rows * shape.PixelBytes());
            source.ReadRect(rect.Left, rect.Top, rect.Pixels, rect.Rows, rect.Step, raw.data());
            EXPECT_TRUE(raw == CutOut(picture, shape, rect));
        }
        // And in order again after all that.
        EXPECT_TRUE(ReadInOrder(source) == picture);
    }
}
