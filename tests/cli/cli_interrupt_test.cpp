// A real signal sent to a running tessaran-cli: the incomplete output goes,
// finished files stay, and the exit status tells which signal stopped it.
#include "background_cli.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> FilesIn(const fs::path& folder, const std::string& ending)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().string().ends_with(ending)) files.push_back(entry.path());
    return files;
}

} // namespace

TEST(CliInterrupt, SignalDuringTilingKeepsFinishedTilesOnly)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        TTempDir dir;
        fs::create_directory(dir / "out");
        // 4 GiB of sparse pixels: far more than the test waits for.
        WriteSparseKro(dir / "big.kro", 65535, 16384, 8, 65535ULL * 16384 * 4);
        TBackgroundCli cli({"tile", dir / "big.kro", "--size", "1000x1000", "--quiet"}, dir / "out");
        // Once the 66 tiles of the first tile row are in place, the second
        // row is under way.
        ASSERT_TRUE(WaitFor([&] { return FilesIn(dir.Path(), "y1.raw").size() == 66; }));
        const int status = cli.StopWith(signalNumber);

        EXPECT_EQ(status, 128 + signalNumber) << cli.Err();
        EXPECT_NE(cli.Err().find("interrupted"), std::string::npos) << cli.Err();
        const auto tiles = FilesIn(dir.Path(), ".raw");
        ASSERT_FALSE(tiles.empty());
        for (const fs::path& tile : tiles) {
            const bool lastColumn = tile.filename().string().starts_with("big_535X");
            EXPECT_EQ(fs::file_size(tile), (lastColumn ? 535u : 1000u) * 1000 * 3) << tile << " is incomplete";
            EXPECT_EQ(cli.Out().find(tile.string()) != std::string::npos, true) << tile << " not listed";
        }
        EXPECT_EQ(FilesIn(dir.Path(), "y2.raw").size(), 0u) << "the row in progress must go";
        EXPECT_EQ(FilesIn(dir.Path(), ".part").size(), 0u) << "no hidden tile may stay";
    }
}

TEST(CliInterrupt, SignalDuringConversionLeavesNoRawFile)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        TTempDir dir;
        fs::create_directory(dir / "out");
        // 4 GiB of sparse pixels: far more than the test waits for.
        WriteSparseKro(dir / "big.kro", 65535, 16384, 8, 65535ULL * 16384 * 4);
        const std::string raw = dir / "big_65535X16384.raw";
        TBackgroundCli cli({"convert", dir / "big.kro", "--quiet"}, dir / "out");
        ASSERT_TRUE(WaitFor([&] {
            std::error_code error;
            const std::string hidden = HiddenFileFor(raw);
            return !hidden.empty() && fs::file_size(hidden, error) > 0 && !error;
        }));
        const int status = cli.StopWith(signalNumber);

        EXPECT_EQ(status, 128 + signalNumber) << cli.Err();
        EXPECT_NE(cli.Err().find("interrupted"), std::string::npos) << cli.Err();
        EXPECT_EQ(cli.Out(), "");
        EXPECT_FALSE(fs::exists(raw)) << "the incomplete RAW file must go";
        EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"big.kro", "out"}));
    }
}

TEST(CliInterrupt, SignalDuringPyramidLeavesNoPartOfItAndKeepsTheEarlierOne)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        TTempDir dir;
        fs::create_directory(dir / "out");
        // 2 GiB of sparse pixels: far more than the test waits for.
        WriteSparseKro(dir / "big.kro", 65535, 8192, 8, 65535ULL * 8192 * 4);
        // An earlier pyramid of the same name.
        const std::string dzi = dir / "big_65535X8192.dzi";
        WriteAsEarlierOutput(dzi, {'o', 'l', 'd'});
        fs::create_directories(dir / "big_65535X8192_files/0");
        WriteAll(dir / "big_65535X8192_files/0/0_0.jpg", {1, 2, 3});
        TBackgroundCli cli({"convert", dir / "big.kro", "--format", "dzi", "--quiet"}, dir / "out");
        // Once tiles are being written into the hidden folder.
        ASSERT_TRUE(WaitFor([&] {
            const std::string hidden = HiddenFileFor(dzi);
            std::error_code error;
            return !hidden.empty() && fs::exists(hidden + "/big_65535X8192_files", error);
        }));
        const int status = cli.StopWith(signalNumber);

        EXPECT_EQ(status, 128 + signalNumber) << cli.Err();
        EXPECT_NE(cli.Err().find("interrupted"), std::string::npos) << cli.Err();
        EXPECT_EQ(cli.Out(), "");
        EXPECT_EQ(FolderNames(dir.Path()),
                  (std::set<std::string>{"big.kro", "out", "big_65535X8192.dzi", "big_65535X8192_files"}));
        EXPECT_EQ(ReadAll(dzi), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(FolderNames(dir / "big_65535X8192_files"), std::set<std::string>{"0"});
        EXPECT_EQ(ReadAll(dir / "big_65535X8192_files/0/0_0.jpg"), (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

TEST(CliInterrupt, KilledPyramidRunsHiddenFolderGoesWithTheNextRun)
{
    TTempDir dir;
    fs::create_directory(dir / "out");
    // Some seconds of work, so the run is killed halfway.
    WriteSparseKro(dir / "big.kro", 8192, 8192, 8, 8192ULL * 8192 * 4);
    const std::string dzi = dir / "big_8192X8192.dzi";
    TBackgroundCli cli({"convert", dir / "big.kro", "--format", "dzi", "--quiet"}, dir / "out");
    std::string hidden;
    ASSERT_TRUE(WaitFor([&] {
        hidden = HiddenFileFor(dzi);
        std::error_code error;
        return !hidden.empty() && !fs::is_empty(hidden + "/big_8192X8192_files", error) && !error;
    }));
    // No chance to clean up: the hidden folder full of tiles stays.
    EXPECT_EQ(cli.StopWith(SIGKILL), 1000 + SIGKILL);
    ASSERT_TRUE(fs::is_directory(hidden + "/big_8192X8192_files"));

    const TProgramRun again = RunProgram(TESSARAN_CLI, {"convert", dir / "big.kro", "--format", "dzi", "--quiet"});
    ASSERT_EQ(again.ExitCode, 0) << again.Err;
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"big.kro", "out", "big_8192X8192.dzi",
                                                              "big_8192X8192_files", "big_8192X8192.html",
                                                              "big_8192X8192_viewer"}));
}

TEST(CliInterrupt, SignalEndsAWriteWaitingOnAPipeThatIsNotRead)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        TTempDir dir;
        fs::create_directory(dir / "out");
        // A picture that does not compress: far more PNG than a pipe holds.
        WriteKro(dir / "noise.kro", 1024, 1024, 8, PatternPixels(1024, 1024, 8));
        const std::string pipe = dir / "preview.png";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // A reader that never reads: the pipe fills up and the writer waits.
        const int reader = ::open(pipe.c_str(), O_RDWR);
        ASSERT_GE(reader, 0);
        TBackgroundCli cli({"preview", dir / "noise.kro", "--output", pipe, "--quiet"}, dir / "out");
        ASSERT_TRUE(WaitFor([&] {
            int waiting = 0;
            return ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting >= 65536;
        }));
        const int status = cli.StopWith(signalNumber);
        ::close(reader);

        EXPECT_EQ(status, 128 + signalNumber) << cli.Err();
        EXPECT_NE(cli.Err().find("interrupted"), std::string::npos) << cli.Err();
        EXPECT_NE(cli.Err().find(pipe), std::string::npos) << cli.Err();
        EXPECT_TRUE(fs::is_fifo(pipe));
    }
}
