#include "core/shared_ops.hpp"

#include "test_files.hpp"

#include <chrono>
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
    const std::string longName = std::string(200, 'a');
    std::filesystem::create_directory(dir / longName);
    const std::string path = (dir.Path() / longName / std::string(200, 'b')).string();
    WriteAll(path, {1, 2});
    ASSERT_GT(path.size(), 400u);
    EXPECT_EQ(GetFileSizeOf(path), 2);
}

TEST(ExecAndWait, PassesEveryArgumentUnchanged)
{
    TTempDir dir;
    const std::string out = dir / "args";
    const std::string tricky = "a b 'c' \"d\" $HOME `id` \\e * % [1]";
    const int code = ExecAndWait("/bin/sh", {"-c", "printf '%s\\n' \"$@\" > \"$0\"", out, tricky, "", "-x"});
    EXPECT_EQ(code, 0);
    const auto bytes = ReadAll(out);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), tricky + "\n\n-x\n");
}

TEST(ExecAndWait, ReturnsTheExitCode)
{
    EXPECT_EQ(ExecAndWait("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(ExecAndWait("/bin/true", {}), 0);
}

TEST(ExecAndWait, HandsBackTheErrorOutputWhenAsked)
{
    std::string errors = "stale";
    EXPECT_EQ(ExecAndWait("/bin/sh", {"-c", "echo out; echo 'it broke' >&2; exit 1"}, {}, &errors), 1);
    EXPECT_EQ(errors, "it broke\n");
    // Much output must not block the child; only the start is kept.
    EXPECT_EQ(ExecAndWait("/bin/sh", {"-c", "head -c 1000000 /dev/zero >&2"}, {}, &errors), 0);
    EXPECT_EQ(errors.size(), 64u * 1024);
    EXPECT_EQ(ExecAndWait("/nonexistent/program", {}, {}, &errors), 127);
    EXPECT_EQ(errors, "");
}

TEST(ExecAndWait, MissingProgramGives127AtOnce)
{
    int rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExecAndWait("/nonexistent/program", {"x"}, [&] { ++rounds; }), 127);
    EXPECT_EQ(ExecAndWait("/etc/hostname", {}, [&] { ++rounds; }), 127);  // not executable
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(rounds, 0);
}

TEST(ExecAndWait, ProgramThatEndsAtOnceReturnsAfterOnePauseAtMost)
{
    int rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExecAndWait("/bin/true", {}, [&] { ++rounds; }), 0);
    // The end is checked before every pause, so the program is found ended
    // after the first one (or before it); events come after each pause.
    EXPECT_LE(rounds, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

TEST(ExecAndWait, KeepsEventsFlowingWhileTheChildRuns)
{
    int rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExecAndWait("/bin/sleep", {"1"}, [&] { ++rounds; }), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    EXPECT_GE(rounds, 8);
    EXPECT_LE(rounds, 12);
}

TEST(ExecAndWait, ChildWritingMuchOutputIsNotBlocked)
{
    EXPECT_EQ(ExecAndWait("/bin/sh", {"-c", "head -c 10000000 /dev/zero; head -c 10000000 /dev/zero >&2"}), 0);
}
