/*
 * Pins two helpers that report failure through their return value instead of throwing:
 * StrToIntSafe gives 0 for text it can't read, GetFileSizeOf gives -1 for a file it can't open. A
 * caller of the first can't tell a refused text from a real zero, while -1 is never a real size.
 * The size tests work on real files in a temporary folder.
 */
#include "core/shared_ops.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(StrToIntSafe, FollowsTheIntegerTextRule)
{
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // Blanks may lead but not trail. The prefixes $, x and 0x mean hexadecimal, % binary and &
    // octal, so "&17" is 8 + 7 = 15. Hexadecimal may fill all 32 bits and wrap, making "$FFFFFFFF"
    // -1, whereas decimal must fit the signed range: "2147483648" gives 0.
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {" 12", 12},
        {"\t12", 12},
        {"12 ", 0},
        {"1 2", 0},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"$ff", 255},
        {"$1F", 31},
        {"x10", 16},
        {"X10", 16},
        {"0x1A", 26},
        {"0X1a", 26},
        {"%101", 5},
        {"%102", 0},
        {"&17", 15},
        {"&18", 0},
        {"$FFFFFFFF", -1},
        {"$100000000", 0},
        {"-$1", -1},
        {"-$80000000", INT32_MIN},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", INT32_MIN},
        {"-2147483649", 0},
        {std::string(300, '1'), 0},
        {"0", 0},
        {"+", 0},
        {"-", 0},
        {"$", 0},
        {"0x", 0},
        {"+-1", 0},
        {"12abc", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToIntSafe(c.text), c.value) << "text: \"" << c.text << "\"";
}

TEST(StrToIntSafe, TextOf255CharactersIsReadButNot256)
{
    // 254 zeros and the 7 make 255 characters; one more zero changes no value, so the 0 below
    // comes from the length alone.
    EXPECT_EQ(StrToIntSafe(std::string(254, '0') + "7"), 7);
    EXPECT_EQ(StrToIntSafe(std::string(255, '0') + "7"), 0);
}

TEST(GetFileSizeOf, GivesSizeOrMinusOne)
{
    TTempDir dir;
    EXPECT_EQ(GetFileSizeOf(dir / "missing"), -1);
    WriteAll(dir / "empty", {});
    EXPECT_EQ(GetFileSizeOf(dir / "empty"), 0);
    WriteAll(dir / "three", {1, 2, 3});
    EXPECT_EQ(GetFileSizeOf(dir / "three"), 3);
    // A folder opens read-only too: its size is what the system says it is.
    struct stat folder {};
    ASSERT_EQ(::stat(dir.Path().c_str(), &folder), 0);
    EXPECT_EQ(GetFileSizeOf(dir.Path().string()), std::int64_t(folder.st_size));
}

TEST(GetFileSizeOf, IsExactAboveFourGiB)
{
    TTempDir dir;
    // A size cut to 32 bits would come back as 1 GiB + 7, so the test tells truncation from a
    // right answer.
    const std::uint64_t fiveGiB = 5ULL << 30;
    WriteAll(dir / "big", {});
    std::filesystem::resize_file(dir / "big", fiveGiB + 7);  // sparse: takes no disk space
    EXPECT_EQ(GetFileSizeOf(dir / "big"), std::int64_t(fiveGiB + 7));
}

TEST(GetFileSizeOf, UnreadableFileGivesMinusOne)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
    TTempDir dir;
    WriteAll(dir / "secret", {1, 2, 3});
    std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
    EXPECT_EQ(GetFileSizeOf(dir / "secret"), -1);
}

TEST(GetFileSizeOf, NamesLongerThan255BytesWork)
{
    TTempDir dir;
    // Common file systems limit one name to 255 bytes, so the long path is built from two names of
    // 200.
    const std::string longName = std::string(200, 'a');
    std::filesystem::create_directory(dir / longName);
    const std::string path = (dir.Path() / longName / std::string(200, 'b')).string();
    WriteAll(path, {1, 2});
    ASSERT_GT(path.size(), 400u);
    EXPECT_EQ(GetFileSizeOf(path), 2);
}
