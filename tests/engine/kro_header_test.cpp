/*
 * Checks how the 20-byte KRO header is judged and put into words, by writing small files to a
 * temporary folder and passing their paths to CheckKroHeader. Its result carries the verdict, the
 * file size and the header, and the messages and info lines are formed from that result. Numbers
 * stand big-endian in the file, hence the byte-swapping test. A missing file gives a verdict,
 * while a file that exists but cannot be read gives an exception. A bare header with no pixels
 * behind it is enough to be accepted.
 */
#include "kro/kro_header.hpp"

#include "core/file_io.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(SwapBytes32, ReversesTheFourBytes)
{
    // A 16 stored big-endian reads as 0x10000000 on a little-endian host, and the swap brings back
    // 0x10.
    EXPECT_EQ(SwapBytes32(0x10000000u), 0x10u);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    EXPECT_EQ(SwapBytes32(0xFF000000u), 0xFFu);
}

TEST(FormatThousands, GroupsDigitsWithCommas)
{
    // 999 and 1000 stand on either side of the first comma, and -1,234 shows that the sign does
    // not count as a digit. INT64_MIN has no positive counterpart in 64 bits, so negating it
    // before formatting would overflow.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-1, "-1"},
        {-1234, "-1,234"},
        {536870932, "536,870,932"},
        {4294967295LL, "4,294,967,295"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatThousands(value), text) << value;
}

namespace {

struct HeaderCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    TKroVerdict verdict;
    std::string message;
    std::string status;
    std::string detail;  // after the quoted file name
};

} // namespace

TEST(CheckKroHeader, RejectsInTheOrderOfTheChecks)
{
    // Takes the bytes by value, so good8 stays intact for the cases after it.
    auto with = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    const auto good8 = KroHeaderBytes(3, 2, 8);
    // A row that is wrong in two ways pins the order: 12 bits with 3 channels must give BadBits,
    // and only with 16 bits does the same channel count give BadChannels. The bits field ends at
    // byte 15, so clearing that byte of good8 turns its 8 into 0.
    const HeaderCase cases[] = {
        {"empty", {}, TKroVerdict::BadHeader, "Header error!", "Header error",
         " is 0 bytes long, shorter than the 20-byte KRO header"},
        {"19 bytes", std::vector<std::uint8_t>(good8.begin(), good8.begin() + 19), TKroVerdict::BadHeader,
         "Header error!", "Header error", " is 19 bytes long, shorter than the 20-byte KRO header"},
        {"lower-case magic", KroHeaderBytes(3, 2, 8, 4, "kro"), TKroVerdict::BadHeader, "Header error!",
         "Header error", " does not start with \"KRO\""},
        {"version 2", KroHeaderBytes(3, 2, 8, 4, "KRO", 2), TKroVerdict::BadHeader, "Header error!",
         "Header error", " is KRO version 2; Tessaran reads version 1"},
        {"bits 12, channels 3", KroHeaderBytes(3, 2, 12, 3), TKroVerdict::BadBits, "Image must be 8 or 16 bits!",
         "Header error", " has 12 bits per sample"},
        {"bits 16, channels 3", KroHeaderBytes(3, 2, 16, 3), TKroVerdict::BadChannels,
         "Num of colors must be = 4!", "Header error", " has 3 samples per pixel"},
        {"bits stored little-endian", with(good8, 15, 0) /* 00 00 00 00 */, TKroVerdict::BadBits,
         "Image must be 8 or 16 bits!", "Header error", " has 0 bits per sample"},
        {"width 0", KroHeaderBytes(0, 2, 8), TKroVerdict::ZeroSize, "Height or Width = 0!", "", " is 0 x 2 pixels"},
        {"height 0", KroHeaderBytes(3, 0, 16), TKroVerdict::ZeroSize, "Height or Width = 0!", "", " is 3 x 0 pixels"},
        {"good", good8, TKroVerdict::Accepted, "", "", ""},
    };
    TTempDir dir;
    for (const HeaderCase& c : cases) {
        const std::string path = dir / "x.kro";
        WriteAll(path, c.bytes);
        const TKroHeaderCheck check = CheckKroHeader(path);
        EXPECT_EQ(check.Verdict, c.verdict) << c.name;
        EXPECT_EQ(check.Message(), c.message) << c.name;
        EXPECT_EQ(check.StatusText(), c.status) << c.name;
        EXPECT_EQ(check.Detail(path), c.detail.empty() ? "" : "\"" + path + "\"" + c.detail) << c.name;
        // The size is filled in for rejected files too, down to 0 for the empty one.
        EXPECT_EQ(check.FileSize, std::int64_t(c.bytes.size())) << c.name;
    }
}

TEST(CheckKroHeader, ReadsSizesInHostOrder)
{
    TTempDir dir;
    // 100000 is stored as 00 01 86 A0; left unswapped on a little-endian host it would come out as
    // 0xA0860100.
    WriteAll(dir / "big.kro", KroHeaderBytes(100000, 50000, 16));
    const TKroHeaderCheck check = CheckKroHeader(dir / "big.kro");
    ASSERT_TRUE(check.Accepted());
    // The unary plus hands the macro a copied value, so no reference is bound to the header field
    // itself.
    EXPECT_EQ(+check.Header.Width, 100000u);
    EXPECT_EQ(+check.Header.Height, 50000u);
    EXPECT_EQ(+check.Header.Bits, 16u);
    EXPECT_EQ(KroInfoLines(check),
              (std::vector<std::string>{"File size : 20", "Width : 100,000", "Height : 50,000", "Bits : 16"}));
}

TEST(CheckKroHeader, UnsignedWidthAndZeroSizeStillShowsSizes)
{
    TTempDir dir;
    // Read as a signed number this width would show as -1.
    WriteAll(dir / "w.kro", KroHeaderBytes(0xFFFFFFFFu, 0, 8));
    const TKroHeaderCheck check = CheckKroHeader(dir / "w.kro");
    EXPECT_EQ(check.Verdict, TKroVerdict::ZeroSize);
    EXPECT_EQ(KroInfoLines(check),
              (std::vector<std::string>{"File size : 20", "Width : 4,294,967,295", "Height : 0", "Bits : 8"}));
}

TEST(CheckKroHeader, MissingFileIsNoFileAndFolderIsNoFile)
{
    TTempDir dir;
    EXPECT_EQ(CheckKroHeader(dir / "none.kro").Verdict, TKroVerdict::NoFile);
    EXPECT_EQ(CheckKroHeader(dir.Path().string()).Verdict, TKroVerdict::NoFile);
}

TEST(CheckKroHeader, UnreadableFileThrowsNamingIt)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
    TTempDir dir;
    WriteAll(dir / "locked.kro", KroHeaderBytes(3, 2, 8));
    std::filesystem::permissions(dir / "locked.kro", std::filesystem::perms::none);
    try {
        CheckKroHeader(dir / "locked.kro");
        FAIL() << "no error";
    } catch (const TFileError& error) {
        EXPECT_NE(std::string(error.what()).find("locked.kro"), std::string::npos);
    }
}

TEST(CheckKroHeader, BigFileSizeShownToTheByte)
{
    TTempDir dir;
    // The last argument counts the bytes after the header, so 20 is taken off to make the whole
    // file exactly 2^30 bytes.
    WriteSparseKro(dir / "g.kro", 16384, 16384, 8, 1073741824ULL - 20);
    EXPECT_EQ(KroInfoLines(CheckKroHeader(dir / "g.kro"))[0], "File size : 1,073,741,824");
}
