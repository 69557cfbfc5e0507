// The conversions on a source of another format than KRO: an image held in
// memory, stored as 8-bit RGB with a fourth byte the source drops.
#include "convert/convert_image.hpp"

#include "core/block_buffer.hpp"
#include "recording_front_end.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Feeds the conversions from a vector of 4-byte pixels, to show that they rely on the TImageSource
// interface and not on one file format. ConvertImage runs through the source with ReadNext, which
// moves FAt on, while ReadRect works out its place from the coordinates and leaves FAt alone; both
// kinds of pixels lose their fourth byte in ToRaw. The tests compare the files written with RawOf,
// which picks the same bytes without using the class.
class TMemorySource : public TImageSource {
public:
    TMemorySource(std::uint64_t width, std::uint64_t height, std::vector<std::uint8_t> stored)
        : FShape{width, height, 8, RawChannels}, FStored(std::move(stored))
    {
    }
    bool Closed = false;

    const std::string& Path() const override { return FPath; }
    std::string Kind() const override { return "memory"; }
    const TImageShape& Shape() const override { return FShape; }
    std::size_t StoredPixelBytes() const override { return 4; }
    std::uint64_t PixelsInFile() const override { return FStored.size() / 4; }
    // Counts whole rows only: 100 stored pixels at a width of 40 make 2 rows, and the 20 left over
    // are ignored. ShortFileText reports a cut from the same number.
    std::uint64_t RowsInFile() const override { return std::min(FShape.Height, PixelsInFile() / FShape.Width); }
    std::string ShortFileText() const override { return RowsInFile() < FShape.Height ? "memory cut short" : ""; }
    std::size_t ReadNext(std::uint8_t* block, std::size_t size) override
    {
        // The last block may be shorter than asked for, and once FAt reaches the end the result is
        // 0, which tells the reader to stop.
        const std::size_t bytes = std::min(size, FStored.size() - FAt);
        std::memcpy(block, FStored.data() + FAt, bytes);
        FAt += bytes;
        return bytes;
    }
    std::size_t ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const override
    {
        for (std::size_t n = 0; n < pixels; ++n) std::memcpy(raw + 3 * n, stored + 4 * n, 3);
        return 3 * pixels;
    }
    // Rows are packed in raw without gaps, 3 bytes a pixel. For the rectangle at 3, 5 in a picture
    // 40 wide the first byte read is (5 * 40 + 3) * 4 = 812.
    void ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows, std::uint32_t,
                  std::uint8_t* raw) override
    {
        for (std::uint64_t r = 0; r < rows; ++r)
            ToRaw(FStored.data() + ((top + r) * FShape.Width + left) * 4, pixels, raw + r * pixels * 3);
    }
    void WillReadRows(std::uint64_t, std::uint64_t) noexcept override {}
    // The copy has pixels of its own and takes over FAt and Closed as they stand.
    std::unique_ptr<TImageSource> OpenAnother() const override { return std::make_unique<TMemorySource>(*this); }
    void Close() override { Closed = true; }

private:
    std::string FPath = "memory";
    TImageShape FShape;
    std::vector<std::uint8_t> FStored;
    std::size_t FAt = 0;
};

std::vector<std::uint8_t> Stored(std::uint64_t pixels)
{
    std::vector<std::uint8_t> stored(pixels * 4);
    // n * 7 alone repeats after 256 bytes. The slow shift by n / 251 makes byte 256 a 1 where byte
    // 0 is 0, so rows or blocks put in the wrong place show up.
    for (std::size_t n = 0; n < stored.size(); ++n) stored[n] = std::uint8_t(n * 7 + n / 251);
    return stored;
}

std::vector<std::uint8_t> RawOf(const std::vector<std::uint8_t>& stored, std::uint64_t width, std::uint64_t left,
                                std::uint64_t top, std::uint64_t pixels, std::uint64_t rows)
{
    std::vector<std::uint8_t> raw;
    for (std::uint64_t r = top; r < top + rows; ++r)
        for (std::uint64_t x = left; x < left + pixels; ++x) {
            const auto at = stored.begin() + std::ptrdiff_t((r * width + x) * 4);
            raw.insert(raw.end(), at, at + 3);
        }
    return raw;
}

} // namespace

// Three blocks and the empty pass at the end of the file; the source is
// closed, the RAW file holds its pixels.
TEST(ConvertImage, ConvertsAnySourceBlockByBlock)
{
    TTempDir dir;
    const std::uint64_t width = 2048, height = 2500;  // 2,097,152 stored pixels fill a block
    const auto stored = Stored(width * height);
    TMemorySource source(width, height, stored);
    std::vector<std::uint8_t> inBuf(BlockBufferSize), outBuf(BlockBufferSize);
    TRecordingFrontEnd frontEnd;
    ConvertImage(source, dir / "out.raw", {}, inBuf, outBuf, frontEnd);
    EXPECT_TRUE(source.Closed);
    // Gives an empty text for equal contents, so a failure does not print some 15 million bytes.
    EXPECT_EQ(FirstDifference(ReadAll(dir / "out.raw"), RawOf(stored, width, 0, 0, width, height)), "");
    // The 20,480,000 stored bytes take two full blocks of 8,388,608 and one of 3,702,784, then the
    // empty pass: four countdown texts before the closing one.
    EXPECT_EQ(frontEnd.Statuses, (std::vector<std::string>{"Converting... (5)", "Converting... (4)",
                                                           "Converting... (3)", "Converting... (2)",
                                                           "Conversion completed"}));
    // Progress is counted in stored bytes, four a pixel, not in the three that are written.
    EXPECT_EQ(frontEnd.LastProgressDone, std::int64_t(stored.size()));
    EXPECT_EQ(frontEnd.LastProgressTotal, std::int64_t(stored.size()));
}

TEST(ConvertRect, ConvertsARectangleOfAnySource)
{
    TTempDir dir;
    const std::uint64_t width = 40, height = 30;
    const auto stored = Stored(width * height);
    TMemorySource source(width, height, stored);
    std::vector<std::uint8_t> buffer(BlockBufferSize);
    TRecordingFrontEnd frontEnd;
    ConvertRect(source, dir / "part.raw", {}, {3, 5, 20, 11}, buffer, frontEnd);
    EXPECT_EQ(ReadAll(dir / "part.raw"), RawOf(stored, width, 3, 5, 20, 11));
    EXPECT_EQ(frontEnd.Statuses, (std::vector<std::string>{"Converting... (0)", "Conversion completed"}));
    // Here progress counts the rows of the rectangle, 11 of them, not bytes.
    EXPECT_EQ(frontEnd.LastProgressDone, 11);
}
