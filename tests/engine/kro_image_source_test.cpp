/*
 * Exercises TKroImageSource on small generated KRO files, comparing its output with RAW pixels
 * worked out separately. A source is built from a path and an already accepted header, then serves
 * pixels in two ways: ReadRect writes converted RAW pixels of a rectangle, possibly thinned by a
 * step, while ReadNext hands out the stored bytes in file order for ToRaw to convert. A file with
 * fewer pixels than its header promises still opens, and the error comes when a missing row is
 * read. The wording of unexpected errors and the reopening of a file whose name may have changed
 * hands are covered too.
 */
#include "kro/kro_image_source.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

namespace {

// The RAW pixels of `raw` (the whole image, `width` wide) at rows top,
// top + step, ... and columns left, left + step, ..., worked out one by one.
std::vector<std::uint8_t> Sampled(const std::vector<std::uint8_t>& raw, std::uint64_t width, std::size_t pixelBytes,
                                  std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                                  std::uint32_t step)
{
    std::vector<std::uint8_t> out;
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t x = 0; x < pixels; ++x) {
            // The pixel's index in the whole image times its size: in the 7-wide image at 16 bits,
            // the last pixel (6, 4) is number 4 * 7 + 6 = 34 and starts at byte 204 of 210.
            const std::size_t at = std::size_t(((top + r * step) * width + left + x * step) * pixelBytes);
            out.insert(out.end(), raw.begin() + at, raw.begin() + at + pixelBytes);
        }
    return out;
}

} // namespace

TEST(KroImageSource, ReadsAnyRectangleEveryPixelOrEveryNth)
{
    struct TCase {
        // Pixels and Rows count the samples taken, not the span they cover: 4 pixels at step 2
        // from column 0 are columns 0, 2, 4 and 6.
        std::uint64_t Left, Top, Pixels, Rows;
        std::uint32_t Step;
    };
    const TCase cases[] = {
        {0, 0, 7, 5, 1},  // the whole image
        {2, 1, 3, 2, 1},  // inside
        {6, 4, 1, 1, 1},  // the last pixel
        {0, 0, 4, 3, 2},  // every second pixel and row, up to the last
        {1, 1, 2, 2, 3},
        {0, 0, 0, 0, 1},  // nothing
    };
    for (const std::uint32_t bits : {8u, 16u}) {
        TTempDir dir;
        const std::string kro = dir / "img.kro";
        const auto pixels = PatternPixels(7, 5, bits);
        WriteKro(kro, 7, 5, bits, pixels);
        const auto raw = ExpectedRaw(pixels, bits);
        TKroImageSource source(kro, AcceptedKroHeader(7, 5, bits));
        EXPECT_EQ(source.PixelsInFile(), 35u);
        EXPECT_EQ(source.RowsInFile(), 5u);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, at " + std::to_string(c.Left) + "," + std::to_string(c.Top) +
                         " " + std::to_string(c.Pixels) + "x" + std::to_string(c.Rows) + " step " +
                         std::to_string(c.Step));
            // One byte more than the rectangle needs, set to 0xEE, reveals a write past the end.
            // It also keeps the buffer from being empty in the case that reads nothing.
            std::vector<std::uint8_t> got(c.Pixels * c.Rows * RawPixelBytes(bits) + 1, 0xEE);
            source.ReadRect(c.Left, c.Top, c.Pixels, c.Rows, c.Step, got.data());
            EXPECT_EQ(got.back(), 0xEE) << "written past the rectangle";
            got.pop_back();
            EXPECT_EQ(got, Sampled(raw, 7, RawPixelBytes(bits), c.Left, c.Top, c.Pixels, c.Rows, c.Step));
        }
        std::vector<std::uint8_t> room(64);
        // 5 + 3 = 8 columns do not fit in 7, and below, 4 + 2 = 6 rows do not fit in 5. Both are
        // refused as bad arguments, not as file errors, because the file itself is complete.
        EXPECT_THROW(source.ReadRect(5, 0, 3, 1, 1, room.data()), std::invalid_argument);  // past the right edge
        EXPECT_THROW(source.ReadRect(0, 4, 1, 2, 1, room.data()), std::invalid_argument);  // past the last row
    }
}

TEST(KroImageSource, ReadsInOrderAndConvertsLikeTheRawLayout)
{
    TTempDir dir;
    const std::string kro = dir / "img.kro";
    const auto pixels = PatternPixels(3, 2, 16);
    WriteKro(kro, 3, 2, 16, pixels);
    TKroImageSource source(kro, AcceptedKroHeader(3, 2, 16));
    // Larger than the 48 bytes of pixels, so one call takes them all and the next must return 0 to
    // mark the end.
    std::vector<std::uint8_t> block(1024);
    const std::size_t got = source.ReadNext(block.data(), block.size());
    ASSERT_EQ(got, pixels.size());
    EXPECT_EQ(source.ReadNext(block.data(), block.size()), 0u);
    std::vector<std::uint8_t> raw(6 * 6);
    // ToRaw is given a count of pixels and returns the bytes it wrote: 48 / 8 = 6 pixels become 6
    // * 6 = 36 bytes.
    EXPECT_EQ(source.ToRaw(block.data(), got / source.KroPixelBytes(), raw.data()), raw.size());
    EXPECT_EQ(raw, ExpectedRaw(pixels, 16));
}

TEST(KroImageSource, ACutFileIsToldTheSameWayToEveryReader)
{
    TTempDir dir;
    const std::string kro = dir / "cut [1] $x.kro";
    // The header promises 4 x 3 pixels; the file holds 1.5 rows of them.
    WriteKro(kro, 4, 3, 8, std::vector<std::uint8_t>(6 * 4, 9));
    TKroImageSource source(kro, AcceptedKroHeader(4, 3, 8));
    EXPECT_EQ(source.PixelsInFile(), 6u);
    // Only whole rows count: 6 pixels at 4 a row make 1. The cut row is therefore among the 2
    // reported missing, though half of it is there.
    EXPECT_EQ(source.RowsInFile(), 1u);
    const std::string text =
        "The KRO file \"" + kro + "\" holds fewer pixels than its header says (4 x 3): 2 of its 3 rows are missing";
    EXPECT_EQ(source.ShortFileText(), text);
    std::vector<std::uint8_t> room(64);
    source.ReadRect(0, 0, 4, 1, 1, room.data());  // the complete row reads
    try {
        // Row 1 has 2 of its 4 pixels, and the read must fail instead of giving a partly filled
        // row. The error text has to equal ShortFileText, so both ways of asking tell the user the
        // same.
        source.ReadRect(0, 1, 4, 1, 1, room.data());
        ADD_FAILURE() << "the cut row was read";
    } catch (const TFileError& error) {
        EXPECT_EQ(error.what(), text);
    }

    // Shorter than a header, or gone: refused naming the file.
    WriteAll(kro, {'K', 'R', 'O'});
    EXPECT_THROW(TKroImageSource(kro, AcceptedKroHeader(4, 3, 8)), TFileError);
    std::filesystem::remove(kro);
    EXPECT_THROW(TKroImageSource(kro, AcceptedKroHeader(4, 3, 8)), TFileError);
}

TEST(UnexpectedErrorText, NamesTheOperationAndNeverShowsALibrarysBareText)
{
    EXPECT_EQ(UnexpectedErrorText(std::bad_alloc(), "merge"),
              "Not enough memory for the merge: it was ended and its incomplete output removed");
    EXPECT_EQ(UnexpectedErrorText(std::runtime_error("boom"), "tiling"),
              "The tiling ended with an unexpected error: boom");
    // A TFileError already names its file, so its text passes through unchanged and the operation
    // is not added.
    EXPECT_EQ(UnexpectedErrorText(TFileError("Unable to open file \"a\": gone"), "conversion"),
              "Unable to open file \"a\": gone");
}

TEST(KroImageSource, OpensItsOwnFileAgainOrSaysWhyNot)
{
    TTempDir dir;
    const std::string kro = dir / "again [2].kro";
    const auto pixels = PatternPixels(5, 3, 16);
    WriteKro(kro, 5, 3, 16, pixels);
    TKroImageSource source(kro, AcceptedKroHeader(5, 3, 16));
    {
        // The inner block closes this second source before the file's name is given away below.
        TKroImageSource again = source.OpenAgain();
        EXPECT_EQ(again.Path(), kro);
        std::vector<std::uint8_t> raw(5 * 3 * 6);
        again.ReadRect(0, 0, 5, 3, 1, raw.data());
        EXPECT_EQ(raw, ExpectedRaw(pixels, 16));
    }

    // Its name taken by another file, or gone: the first handle still reads
    // the first file, and a second one is refused naming the file.
    const std::string other = dir / "other.kro";
    // Same size, bits and pixels as the first file, so neither the header nor the contents can
    // tell them apart: the refusal must rest on which file it is.
    WriteKro(other, 5, 3, 16, PatternPixels(5, 3, 16));
    std::filesystem::rename(other, kro);
    try {
        (void)source.OpenAgain();
        ADD_FAILURE() << "another file was opened in its place";
    } catch (const TFileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to open file \"" + kro + "\" again: another file has taken its name");
    }
    std::filesystem::remove(kro);
    try {
        (void)source.OpenAgain();
        ADD_FAILURE() << "a removed file was opened";
    } catch (const TFileError& error) {
        EXPECT_NE(std::string(error.what()).find("\"" + kro + "\""), std::string::npos) << error.what();
    }
}
