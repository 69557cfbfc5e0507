// Photoshop inputs with their transparency kept (OpenImageSource with
// keepAlpha): files psd-tools wrote, read as RGBA in order and by
// rectangles, against the picture the fixture script works out on its own;
// and transparent documents of one layer, Tessaran's and psd-tools', read
// from that layer exactly.
#include "psd/psd_image_source.hpp"

#include "core/file_io.hpp"
#include "input_factory/open_image_source.hpp"
#include "psd/psd_writer.hpp"
#include "psd_fixtures.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <random>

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

// A transparent document whose only layer covers the canvas is read from
// that layer: the samples exactly, under alphas of a few levels where the
// merged image's white matte keeps almost no colour. The rows far down and
// back up are sought within the layer where its channels are raw
// (Tessaran's) or RLE; a ZIP layer is read from the top again instead.
TEST(PsdImageSourceAlpha, ReadsATransparentDocumentsSoleLayerExactly)
{
    struct TCase {
        const char* Writer;  // "tessaran", or a psd_fixture.py case
        bool Sought;
    };
    const TCase cases[] = {{"tessaran", true}, {"raw-alpha", true}, {"raw-alpha-zip", false}};
    TTempDir dir;
    for (const std::uint32_t bits : {8u, 16u}) {
        // A band of rows is 512 of them: the picture goes past it.
        const std::uint32_t width = 2048 / (bits / 8), height = 600;
        const std::size_t pixelBytes = 4 * (bits / 8);
        const std::uint32_t max = bits == 8 ? 255 : 65535;
        const std::uint32_t alphas[] = {0, 1, 2, 3, 7, 200, max};
        std::vector<std::uint8_t> rgba(std::size_t(width) * height * pixelBytes);
        std::mt19937 random(bits);
        for (std::size_t i = 0; i < rgba.size() / (bits / 8); ++i) {
            const std::uint32_t value = i % 4 == 3 ? alphas[(i / 4 + i / 4 / width) % std::size(alphas)]
                                                   : std::uint32_t(random() % (max + 1));
            rgba[i * (bits / 8)] = std::uint8_t(value);
            if (bits == 16) rgba[i * 2 + 1] = std::uint8_t(value >> 8);
        }
        for (const TCase& c : cases) {
            const std::string path = dir / (std::string(c.Writer) + "-" + std::to_string(bits) + ".psd");
            SCOPED_TRACE(path);
            if (std::string(c.Writer) == "tessaran") {
                TOutputFile file(path);
                TPsdRowWriter writer(file, {width, height, bits, 4});
                writer.WriteRows(rgba.data(), height);
                writer.Finish();
                file.Commit();
            } else {
                WritePsdsFromRaw({{c.Writer, bits, 1, width, height, path}}, {rgba});
            }

            TPsdReader reader(path, TPsdReader::DefaultComposeBudget, {}, true, true);
            ASSERT_EQ(reader.SeekRow(590), c.Sought);
            if (c.Sought) {
                std::vector<std::uint8_t> row(reader.RowBytes());
                reader.ReadRows(row.data(), 1);
                EXPECT_EQ(FirstDifference(row, Crop(rgba, width, pixelBytes, 0, 590, width, 1, 1)), "");
            }

            const std::unique_ptr<TImageSource> source = OpenImageSource(path, true);
            ASSERT_EQ(source->Shape().Channels, 4u);
            // Far down, back up with a step, in the middle; then all in order.
            const struct {
                std::uint64_t Left, Top, Pixels, Rows;
                std::uint32_t Step;
            } rects[] = {{100, 580, 50, 10, 1}, {3, 2, 40, 5, 3}, {0, 300, width, 1, 1}};
            for (const auto& r : rects) {
                std::vector<std::uint8_t> rect(r.Pixels * r.Rows * pixelBytes);
                source->ReadRect(r.Left, r.Top, r.Pixels, r.Rows, r.Step, rect.data());
                EXPECT_EQ(FirstDifference(rect, Crop(rgba, width, pixelBytes, r.Left, r.Top, r.Pixels, r.Rows, r.Step)),
                          "")
                    << "rows from " << r.Top;
            }
            const std::unique_ptr<TImageSource> again = source->OpenAnother();
            std::vector<std::uint8_t> all(rgba.size());
            std::size_t done = 0;
            while (const std::size_t got = again->ReadNext(all.data() + done, std::min<std::size_t>(77777, all.size() - done)))
                done += got;
            EXPECT_EQ(done, all.size());
            EXPECT_EQ(FirstDifference(all, rgba), "");
        }
    }
}
