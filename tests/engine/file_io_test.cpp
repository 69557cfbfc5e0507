#include "core/file_io.hpp"

#include "test_files.hpp"

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pieces of 1 to 700 bytes cut from `data`, more of them than one system
// call takes.
std::vector<iovec> PiecesOf(std::vector<std::uint8_t>& data)
{
    std::vector<iovec> pieces;
    for (std::size_t at = 0, n = 0; at < data.size(); ++n) {
        const std::size_t size = std::min<std::size_t>(data.size() - at, 1 + n * 37 % 700);
        pieces.push_back({data.data() + at, size});
        at += size;
    }
    return pieces;
}

std::vector<std::uint8_t> Numbered(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t n = 0; n < size; ++n) data[n] = std::uint8_t(n * 7 + n / 251);
    return data;
}

} // namespace

TEST(TOutputFile, GatheredPiecesArriveInOrder)
{
    TTempDir dir;
    auto data = Numbered(900000);
    const auto pieces = PiecesOf(data);
    ASSERT_GT(pieces.size(), std::size_t(IOV_MAX) * 2);
    TOutputFile out(dir / "gathered.raw");
    out.Write(pieces.data(), pieces.size());
    out.Commit();
    EXPECT_EQ(FirstDifference(ReadAll(dir / "gathered.raw"), data), "");
}

TEST(TOutputFile, GatheredWriteStoppedHalfWayIsReportedWithWhatFitted)
{
    // A file size limit makes the system write part of the pieces, then
    // refuse the rest: the part must be in order and the refusal reported.
    TTempDir dir;
    const std::string path = dir / "limited.raw";
    auto data = Numbered(120000);
    const auto pieces = PiecesOf(data);
    constexpr rlim_t Limit = 50001;  // inside a piece
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Limit, Limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        TOutputFile out(path);
        try {
            out.Write(pieces.data(), pieces.size());
        } catch (const TFileError& error) {
            const std::string text = error.what();
            if (text.find(path) == std::string::npos || text.find("File too large") == std::string::npos) _exit(3);
            _exit(0);  // leaves the part written for the parent to read
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: wrong message, 4: no error";
    EXPECT_EQ(FirstDifference(ReadAll(path), std::vector<std::uint8_t>(data.begin(), data.begin() + Limit)), "");
}

TEST(TOutputFile, GatheredWriteCarriesOnAfterInterruptions)
{
    // A slow reader on a pipe and a timer signal without restart make the
    // system stop writes part of the way through, many times over; what
    // arrives must still be every byte in order.
    TTempDir dir;
    const std::string path = dir / "pipe";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto data = Numbered(3000000);
    const auto pieces = PiecesOf(data);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART
        const itimerval every{{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every, nullptr);
        try {
            TOutputFile out(path);
            out.Write(pieces.data(), pieces.size());
            out.Commit();
        } catch (const TFileError&) {
            _exit(1);
        }
        _exit(0);
    }
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> arrived;
    std::uint8_t buffer[16384];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        arrived.insert(arrived.end(), buffer, buffer + got);
        usleep(50);
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FirstDifference(arrived, data), "");
}

TEST(TOutputFile, WritesAtOffsetsLeaveTheRunningPositionAlone)
{
    TTempDir dir;
    const std::string path = dir / "placed.bin";
    TOutputFile out(path);
    out.Write("head", 4);
    out.WriteAt(10, "tail", 4);   // beyond the end: the gap reads as zeros
    out.WriteAt(1, "EA", 2);      // over bytes already written
    out.Write("-next", 5);        // goes on after "head", not after "tail"
    out.Commit();
    const std::string expected("hEAd-next\0tail", 14);
    EXPECT_EQ(ReadAll(path), std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST(TOutputFile, WriteAtOnAFullDiskNamesTheFile)
{
    TTempDir dir;
    const std::string path = dir / "full.bin";
    std::filesystem::create_symlink("/dev/full", path);
    TOutputFile out(path);
    try {
        out.WriteAt(4096, "x", 1);
        FAIL() << "no error";
    } catch (const TFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to file \"" + path + "\": No space left on device");
    }
}

TEST(InputFile, ReadAtReadsAnywhereAndLeavesThePositionAlone)
{
    TTempDir dir;
    WriteAll(dir / "f", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    TInputFile file(dir / "f");
    std::uint8_t bytes[4] = {};
    ASSERT_EQ(file.Read(bytes, 2), 2u);
    EXPECT_EQ(file.ReadAt(6, bytes, 4), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{6, 7, 8, 9}));
    EXPECT_EQ(file.ReadAt(8, bytes, 4), 2u);  // the file ends
    EXPECT_EQ(file.Read(bytes, 1), 1u);
    EXPECT_EQ(bytes[0], 2);  // where Read left off
}
