// Photoshop files written by the program, read back by psd-tools.
#include "psd/psd_writer.hpp"

#include "psd_decode.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include <functional>

namespace {


// A RAW picture with runs long and short (PackBits codes them as repeats)
// between stretches where every byte differs (literals), and 16-bit samples
// whose two bytes differ, so a swapped or misplaced byte shows.
std::vector<std::uint8_t> RawPicture(std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    const std::size_t sampleBytes = bits / 8;
    std::vector<std::uint8_t> raw(std::size_t{width} * height * RawPixelBytes(bits));
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) {
                const bool inRun = (x / 150 + y + c) % 3 == 0;
                const std::uint32_t hash = (x * 2654435761u) ^ (y * 40503u) ^ (c * 977u);
                const std::uint32_t value = inRun ? (y * 3 + c) * 4111u : hash >> 7;
                for (std::size_t b = 0; b < sampleBytes; ++b) raw[at++] = std::uint8_t(value >> (8 * b));
            }
    return raw;
}

// Rows of `raw` from `first` on, as a source for WritePsdRle.
TPsdRowSource SourceOf(const std::vector<std::uint8_t>& raw, const TImageShape& image)
{
    const std::size_t rowBytes = std::size_t{image.Width} * RawPixelBytes(image.Bits);
    return [&raw, rowBytes](std::uint32_t first, std::uint32_t rows, std::uint8_t* out) {
        std::memcpy(out, raw.data() + first * rowBytes, rows * rowBytes);
    };
}

enum class TWay { Rle, Rows };

// Writes `raw` as a Photoshop file at `path` the given way.
void WritePsd(const std::string& path, const TImageShape& image, const std::vector<std::uint8_t>& raw, TWay way)
{
    TOutputFile file(path);
    if (way == TWay::Rle) {
        TPsdRleWriter().Write(file, image, SourceOf(raw, image), [] {});
    } else {
        // Blocks of 1, 2, 3, ... rows, so every block starts at another row.
        TPsdRowWriter writer(file, image);
        const std::size_t rowBytes = std::size_t{image.Width} * RawPixelBytes(image.Bits);
        for (std::uint32_t first = 0, rows = 1; first < image.Height; first += rows, ++rows) {
            rows = std::uint32_t(std::min<std::uint64_t>(rows, image.Height - first));
            writer.WriteRows(raw.data() + first * rowBytes, rows);
        }
        writer.Finish();
    }
    file.Commit();
}

} // namespace

TEST(PsdWriter, PsdToolsReadsEverySampleBack)
{
    struct TCase {
        std::uint32_t Width, Height;
        const char* What;
    };
    const TCase cases[] = {
        {37, 11, "small PSD"},
        {1, 1, "one pixel"},
        {30000, 2, "widest PSD"},
        {30001, 2, "PSB: wider than 30000"},
        {3, 30001, "PSB: higher than 30000"},
    };
    for (const TCase& test : cases)
        for (const std::uint32_t bits : {8u, 16u})
            for (const TWay way : {TWay::Rle, TWay::Rows}) {
                SCOPED_TRACE(std::string(test.What) + ", " + std::to_string(bits) + " bits, " +
                             (way == TWay::Rle ? "RLE" : "row writer"));
                TTempDir dir;
                const TImageShape image{test.Width, test.Height, bits};
                const std::string path = dir / (std::string("image") + PsdExtension(image));
                const auto raw = RawPicture(test.Width, test.Height, bits);
                WritePsd(path, image, raw, way);
                const TDecodedPsd decoded = DecodeWithPsdTools(path);
                EXPECT_EQ(decoded.Description,
                          ExpectedPsdDescription(test.Width, test.Height, bits, way == TWay::Rle));
                EXPECT_EQ(FirstDifference(decoded.Samples, raw), "");
            }
}

TEST(PsdWriter, SixteenBitSamplesAreBigEndianInTheFile)
{
    // One pixel, RAW samples 0x1234, 0x5678, 0x9ABC (little-endian): the
    // planes of an uncompressed file end with them most significant byte
    // first.
    TTempDir dir;
    const std::string path = dir / "one.psd";
    WritePsd(path, {1, 1, 16}, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, TWay::Rows);
    const auto bytes = ReadAll(path);
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 6, bytes.end()),
              (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
}

TEST(PsdWriter, TheSideOrTheFileSizeDecidesBetweenPsdAndPsb)
{
    struct TCase {
        TImageShape Image;
        bool Large;
    };
    const TCase cases[] = {
        {{30000, 100, 16}, false},   // the widest PSD
        {{30001, 1, 8}, true},       // a side beyond 30000 pixels
        {{1, 30001, 8}, true},
        {{26000, 26000, 8}, false},  // 2.03 GB at most: a PSD still
        {{26800, 26800, 8}, true},   // could pass 2 GiB with RLE's worst case
        {{20000, 20000, 16}, true},  // 2.4 GB of samples
        {{30000, 30000, 8}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Image.Width) + " x " + std::to_string(c.Image.Height) + ", " +
                     std::to_string(c.Image.Bits) + " bits");
        EXPECT_EQ(IsLargeDocument(c.Image), c.Large);
        EXPECT_STREQ(PsdExtension(c.Image), c.Large ? ".psb" : ".psd");
        // A PSD is never past 2 GiB.
        if (!c.Large) {
            EXPECT_LE(PsdFileBound(c.Image), PsdMaxFileBytes);
        }
    }
}

TEST(PsdWriter, RleReadsBlocksOfRowsOncePerChannelOrOnceWhenTheImageIsSmall)
{
    struct TCase {
        TImageShape Image;
        int TimesRead;  // each row
        int Blocks;     // reads in all
        int Yields;     // one before every read
    };
    // Blocks hold up to 512 KiB of RAW rows; images of up to 8 MiB are read
    // once. One writer writes them all, in this order, so what it keeps from
    // one file must not reach the next.
    const TCase cases[] = {
        {{1000, 3000, 8}, 3, 3 * 18, 3 * 18},  // 9 MB, 174 rows a block: 18 blocks per channel
        {{1000, 1000, 16}, 1, 12, 12},         // 6 MB, 87 rows a block: read once
        {{200000, 8, 16}, 3, 3 * 8, 3 * 8},    // 9.6 MB in rows of 1.2 MB: one row a block
        {{7, 5, 8}, 1, 1, 1},
    };
    TPsdRleWriter writer;
    for (const TCase& test : cases) {
        const TImageShape& image = test.Image;
        SCOPED_TRACE(std::to_string(image.Width) + " x " + std::to_string(image.Height) + ", " +
                     std::to_string(image.Bits) + " bits");
        const auto raw = RawPicture(image.Width, image.Height, image.Bits);
        std::vector<int> timesRead(image.Height);
        int blocks = 0;
        int yields = 0;
        TTempDir dir;
        const std::string path = dir / (std::string("blocks") + PsdExtension(image));
        TOutputFile file(path);
        writer.Write(
            file, image,
            [&](std::uint32_t first, std::uint32_t rows, std::uint8_t* out) {
                ++blocks;
                for (std::uint32_t row = first; row < first + rows; ++row) ++timesRead.at(row);
                SourceOf(raw, image)(first, rows, out);
            },
            [&] { ++yields; });
        file.Commit();
        EXPECT_EQ(blocks, test.Blocks);
        EXPECT_EQ(yields, test.Yields);
        EXPECT_EQ(timesRead, std::vector<int>(image.Height, test.TimesRead));
        EXPECT_EQ(FirstDifference(DecodeWithPsdTools(path).Samples, raw), "");
    }
}

TEST(PsdWriter, WhatTheYieldThrowsEndsTheWritingAndTheFileIsNotKept)
{
    struct TStop {};
    const TImageShape image{1000, 3000, 16};  // several blocks per channel
    const auto raw = RawPicture(image.Width, image.Height, image.Bits);
    TTempDir dir;
    int yields = 0;
    {
        TOutputFile file(dir / "stopped.psd");
        EXPECT_THROW(TPsdRleWriter().Write(file, image, SourceOf(raw, image),
                                 [&] {
                                     if (++yields == 4) throw TStop();
                                 }),
                     TStop);
    }
    EXPECT_EQ(yields, 4);
    EXPECT_FALSE(std::filesystem::exists(dir / "stopped.psd"));
}

TEST(PsdWriter, AFullDiskIsReportedWithTheFileName)
{
    OnSmallDisk(64 * 1024, [](const std::string& folder) {
        const std::string path = folder + "/full.psd";
        const std::vector<std::uint8_t> earlier{'8', 'B', 'P', 'S'};
        WriteAll(path, earlier);
        FillDiskLeaving(folder, 0);
        for (const TWay way : {TWay::Rle, TWay::Rows}) {
            try {
                WritePsd(path, {5, 4, 8}, RawPicture(5, 4, 8), way);
                ADD_FAILURE() << "no error";
            } catch (const TFileError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "Unable to write to file \"" + path + "\": No space left on device");
            }
            EXPECT_EQ(ReadAll(path), earlier);
            EXPECT_EQ(FolderNames(folder), std::set<std::string>{"full.psd"});
        }
    });
}

TEST(PsdWriter, ImagesPhotoshopFilesCannotHoldAreRefused)
{
    TTempDir dir;
    TOutputFile file(dir / "refused.psd");
    const auto noRows = [](std::uint32_t, std::uint32_t, std::uint8_t*) { FAIL() << "read"; };
    for (const TImageShape image : {TImageShape{0, 5, 8}, TImageShape{5, 0, 8}, TImageShape{300001, 1, 8},
                                  TImageShape{1, 300001, 16}, TImageShape{5, 5, 12}, TImageShape{5, 5, 32}}) {
        SCOPED_TRACE(std::to_string(image.Width) + " x " + std::to_string(image.Height) + ", " +
                     std::to_string(image.Bits) + " bits");
        for (const auto& write : {std::function<void()>([&] { TPsdRleWriter().Write(file, image, noRows, [] {}); }),
                                  std::function<void()>([&] { TPsdRowWriter(file, image); })}) {
            try {
                write();
                ADD_FAILURE() << "not refused";
            } catch (const TFileError& error) {
                EXPECT_EQ(std::string(error.what()).rfind("Unable to write file \"" + file.Path() + "\": ", 0), 0u)
                    << error.what();
            }
        }
    }
}

TEST(PsdWriter, RowWriterInsistsOnEveryRowAndNoMore)
{
    TTempDir dir;
    const std::string path = dir / "rows.psd";
    TOutputFile file(path);
    const auto raw = RawPicture(4, 3, 8);
    TPsdRowWriter writer(file, {4, 3, 8});
    writer.WriteRows(raw.data(), 2);
    try {
        writer.Finish();
        ADD_FAILURE() << "a missing row went unnoticed";
    } catch (const TFileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to finish file \"" + path + "\": only 2 of its 3 rows were written");
    }
    EXPECT_THROW(writer.WriteRows(raw.data(), 2), std::invalid_argument);
    writer.WriteRows(raw.data() + 2 * 4 * 3, 1);
    EXPECT_NO_THROW(writer.Finish());
}
