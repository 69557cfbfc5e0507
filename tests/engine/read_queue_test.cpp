// The read queue on files whose pages are out of the page cache: every
// range asked comes back with the file's bytes, whole or in pieces, through
// whichever thread takes it; ranges at the file's end come back short; a
// failed read is a TFileError naming the file; what the queue does not read
// (ranges in the page cache, overlapping or over its memory, files it
// cannot read directly, a file replaced meanwhile) is left to the caller.
#include "core/read_queue.hpp"

#include "core/errors.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> FileBytes(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    return bytes;
}

// Written out and dropped from the page cache, as a file that was not read
// lately: then the queue reads it from the disk.
void DropFromPageCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::string WriteUncached(const TTempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = dir / name;
    WriteAll(path, bytes);
    DropFromPageCache(path);
    return path;
}

// Whether this system lets the queue read `path` at all: direct reads on
// its file system, and io_uring (containers often forbid it).
bool QueueCanReadHere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) return false;
    ::close(fd);
    io_uring_params params{};
    const long ring = ::syscall(__NR_io_uring_setup, 4, &params);
    if (ring < 0) return false;
    ::close(int(ring));
    return true;
}

std::vector<std::uint8_t> Part(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::size_t size)
{
    const std::size_t end = std::size_t(std::min<std::uint64_t>(offset + size, bytes.size()));
    return {bytes.begin() + std::ptrdiff_t(std::min<std::uint64_t>(offset, end)), bytes.begin() + std::ptrdiff_t(end)};
}

struct TRange {
    std::uint64_t Offset;
    std::size_t Size;
};

} // namespace

TEST(ReadQueue, EveryRangeAskedComesBackWithTheFilesBytesWhicheverThreadTakesIt)
{
    TTempDir dir;
    const std::vector<std::uint8_t> bytes = FileBytes((5 << 20) + 777, 1);
    // Odd places and sizes, and rows as a preview asks them: 96 KiB, 1.5 MiB
    // apart, off the disk's blocks by 8 bytes.
    std::vector<TRange> ranges = {{0, 1}, {1, 511}, {513, 4097}, {9000, 100000}, {200003, 65536}};
    for (std::uint64_t row = 0; row < 3; ++row) ranges.push_back({8 + row * (1536 << 10) + 300000, 98304});
    for (const unsigned takers : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(takers) + " threads taking");
        const std::string path = WriteUncached(dir, "file" + std::to_string(takers), bytes);
        if (!QueueCanReadHere(path)) GTEST_SKIP() << "no io_uring or no direct reads here";
        TInputFile file(path);
        TReadQueue queue(file);
        // Asked by one thread, taken by others, each its share.
        for (const TRange& range : ranges) EXPECT_TRUE(queue.Ask(range.Offset, range.Size));
        EXPECT_TRUE(queue.Reads());
        std::vector<std::vector<std::uint8_t>> got(ranges.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < takers; ++t)
            threads.emplace_back([&] {
                for (std::size_t n; (n = next++) < ranges.size();) {
                    got[n].resize(ranges[n].Size);
                    const std::optional<std::size_t> count = queue.Take(ranges[n].Offset, ranges[n].Size, got[n].data());
                    got[n].resize(count.value_or(0));
                }
            });
        for (std::thread& thread : threads) thread.join();
        for (std::size_t n = 0; n < ranges.size(); ++n)
            EXPECT_EQ(FirstDifference(got[n], Part(bytes, ranges[n].Offset, ranges[n].Size)), "") << "range " << n;
        EXPECT_EQ(queue.RangesRead(), ranges.size());

        // One range in three pieces, held in place: then it is let go, and
        // the same bytes can be asked again.
        const TRange whole = {3000001, 250000};
        ASSERT_TRUE(queue.Ask(whole.Offset, whole.Size));
        for (const TRange piece : {TRange{whole.Offset, 1000}, TRange{whole.Offset + 1000, 149000},
                                   TRange{whole.Offset + 150000, 100000}}) {
            const TReadQueue::THeldBytes held = queue.Hold(piece.Offset, piece.Size);
            ASSERT_TRUE(held);
            EXPECT_EQ(FirstDifference({held.Data(), held.Data() + held.Size()}, Part(bytes, piece.Offset, piece.Size)),
                      "");
        }
        DropFromPageCache(path);
        EXPECT_TRUE(queue.Ask(whole.Offset, whole.Size));
        std::vector<std::uint8_t> again(whole.Size);
        EXPECT_EQ(queue.Take(whole.Offset, whole.Size, again.data()), whole.Size);
        EXPECT_EQ(FirstDifference(again, Part(bytes, whole.Offset, whole.Size)), "");
    }
}

TEST(ReadQueue, RangesPastTheEndOfTheFileComeBackShort)
{
    TTempDir dir;
    // Not a whole number of the disk's blocks: the last read is short.
    const std::vector<std::uint8_t> bytes = FileBytes(1000003, 2);
    const std::string path = WriteUncached(dir, "file", bytes);
    if (!QueueCanReadHere(path)) GTEST_SKIP() << "no io_uring or no direct reads here";
    TInputFile file(path);
    TReadQueue queue(file);
    const TRange ranges[] = {{bytes.size() - 70000, 60000}, {bytes.size() - 5000, 9000}, {bytes.size() + 4096, 100}};
    for (const TRange& range : ranges) ASSERT_TRUE(queue.Ask(range.Offset, range.Size)) << range.Offset;
    for (const TRange& range : ranges) {
        std::vector<std::uint8_t> got(range.Size);
        const std::optional<std::size_t> count = queue.Take(range.Offset, range.Size, got.data());
        ASSERT_TRUE(count);
        got.resize(*count);
        EXPECT_EQ(FirstDifference(got, Part(bytes, range.Offset, range.Size)), "") << "at " << range.Offset;
    }
}

TEST(ReadQueue, AFailedReadIsAFileErrorNamingTheFileAndLaterReadsGoOn)
{
    TTempDir dir;
    const std::vector<std::uint8_t> bytes = FileBytes(300000, 3);
    const std::string path = WriteUncached(dir, "scan.tif", bytes);
    if (!QueueCanReadHere(path)) GTEST_SKIP() << "no io_uring or no direct reads here";
    TInputFile file(path);
    TReadQueue queue(file);
    queue.FailNextReadForTests(EIO);
    ASSERT_TRUE(queue.Ask(1000, 5000));
    ASSERT_TRUE(queue.Ask(100000, 5000));
    std::vector<std::uint8_t> got(5000);
    try {
        queue.Take(1000, 5000, got.data());
        ADD_FAILURE() << "the failed read was taken";
    } catch (const TFileError& error) {
        EXPECT_NE(std::string(error.what()).find("\"" + path + "\""), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(std::strerror(EIO)), std::string::npos) << error.what();
    }
    // The failure is told once; the range is let go, and the rest is read.
    EXPECT_EQ(queue.Take(1000, 5000, got.data()), std::nullopt);
    EXPECT_EQ(queue.Take(100000, 5000, got.data()), 5000u);
    EXPECT_EQ(FirstDifference(got, Part(bytes, 100000, 5000)), "");
}

TEST(ReadQueue, WhatTheQueueDoesNotReadIsLeftToTheCaller)
{
    TTempDir dir;
    const std::vector<std::uint8_t> bytes = FileBytes(40 << 20, 4);
    const std::string path = WriteUncached(dir, "file", bytes);
    if (!QueueCanReadHere(path)) GTEST_SKIP() << "no io_uring or no direct reads here";
    std::vector<std::uint8_t> got(TReadQueue::MaxHeldBytes);
    {
        TInputFile file(path);
        TReadQueue queue(file);
        // A range in the page cache: an ordinary read copies it faster.
        file.ReadAt(1 << 20, got.data(), 8192);
        EXPECT_FALSE(queue.Ask(1 << 20, 8192));
        EXPECT_EQ(queue.Take(1 << 20, 8192, got.data()), std::nullopt);
        // Never asked, or more than was asked.
        ASSERT_TRUE(queue.Ask(2 << 20, 4096));
        EXPECT_EQ(queue.Take(3 << 20, 100, got.data()), std::nullopt);
        EXPECT_EQ(queue.Take((2 << 20) + 4000, 200, got.data()), std::nullopt);
        // Overlapping a range asked, on either side.
        EXPECT_FALSE(queue.Ask((2 << 20) - 100, 200));
        EXPECT_FALSE(queue.Ask((2 << 20) + 4095, 10));
        EXPECT_TRUE(queue.Ask(2 << 20, 4096));  // the same again: still asked
        // Over the memory the queue may hold: until ranges are taken.
        const std::size_t quarter = TReadQueue::MaxHeldBytes / 4;
        EXPECT_FALSE(queue.Ask(4 << 20, quarter + 1));
        for (std::uint64_t n = 0; n < 3; ++n) EXPECT_TRUE(queue.Ask((4 << 20) + n * quarter, quarter));
        EXPECT_FALSE(queue.Ask((4 << 20) + 3 * quarter, quarter));
        EXPECT_EQ(queue.Take(4 << 20, quarter, got.data()), quarter);
        EXPECT_EQ(FirstDifference({got.begin(), got.begin() + std::ptrdiff_t(quarter)}, Part(bytes, 4 << 20, quarter)),
                  "");
        EXPECT_TRUE(queue.Ask((4 << 20) + 3 * quarter, quarter));
        EXPECT_EQ(queue.Take((4 << 20) + 3 * quarter, quarter, got.data()), quarter);
        got.resize(quarter);
        EXPECT_EQ(FirstDifference(got, Part(bytes, (4 << 20) + 3 * quarter, quarter)), "");
    }
    {
        // The name now stands for another file: nothing is read from it.
        TInputFile file(path);
        TReadQueue queue(file);
        std::filesystem::rename(path, dir / "moved");
        WriteUncached(dir, "file", FileBytes(bytes.size(), 5));
        EXPECT_FALSE(queue.Ask(1 << 20, 4096));
        EXPECT_FALSE(queue.Reads());
    }
    {
        // A file system that reads no file directly.
        TInputFile file("/proc/self/stat");
        TReadQueue queue(file);
        EXPECT_FALSE(queue.Ask(0, 100));
        EXPECT_FALSE(queue.Reads());
    }
}
