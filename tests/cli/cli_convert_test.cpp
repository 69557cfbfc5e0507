/*
 * Runs the converter as a process of its own and judges it from outside, by its exit code, its
 * output streams and the files it leaves. Cli collects both streams and serves the tests that need
 * no terminal; the progress bar depends on stderr being one, so that test goes through
 * CliStderrOnTerminal. Inputs are made in temporary folders, and the RAW bytes expected are
 * computed from the same pixels. Exit code 1 stands for a failed conversion, 2 for wrong usage.
 */
#include "run_program.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// Runs the CLI with its stderr on a terminal and returns what the terminal
// showed.
std::string CliStderrOnTerminal(const std::vector<std::string>& args)
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    // argv borrows the characters of `args`, so no string may change before the spawn; posix_spawn
    // needs the closing null pointer.
    std::vector<char*> argv{const_cast<char*>(TESSARAN_CLI)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 2 of the child is the terminal. With stdout there too, the printed path
    // would mix with what the test reads.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, TESSARAN_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (error != 0) throw std::runtime_error("cannot start the CLI");
    std::string shown;
    char buffer[4096];
    // On Linux a read of the master fails with EIO once the last slave descriptor is closed, and
    // that ends the loop. The parent's own slave must therefore be closed first, or the read would
    // block for ever.
    ssize_t got = 0;
    while ((got = ::read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, std::size_t(got));
    ::close(master);
    // Reaped after the reading: a child blocked on a full terminal buffer would never end if it
    // were waited for first.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return shown;
}

} // namespace

TEST(CliConvert, WritesTheRawFileBesideTheKroAndPrintsItsPath)
{
    TTempDir dir;
    for (std::uint32_t bits : {8u, 16u}) {
        const std::string kro = dir / ("scan 'a' \"b\" $c `d` 50% [e] " + std::to_string(bits) + ".kro");
        const auto pixels = PatternPixels(300, 200, bits);
        WriteKro(kro, 300, 200, bits, pixels);
        const std::string raw = dir / ("scan 'a' \"b\" $c `d` 50% [e] " + std::to_string(bits) + "_300X200.raw");
        const TProgramRun run = Cli({"convert", kro});
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, raw + "\n");
        EXPECT_EQ(run.Err, "");  // stderr is no terminal: no progress bar
        EXPECT_EQ(FirstDifference(ReadAll(raw), ExpectedRaw(pixels, bits)), "") << bits << " bits";
    }
}

TEST(CliConvert, ShowsAProgressBarOnlyOnATerminalWithoutQuiet)
{
    TTempDir dir;
    WriteSparseKro(dir / "img.kro", 2048, 2048, 8, 2048ull * 2048 * 4);
    const std::string shown = CliStderrOnTerminal({"convert", dir / "img.kro"});
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Conversion completed"), std::string::npos) << shown;
    EXPECT_EQ(CliStderrOnTerminal({"convert", "--quiet", dir / "img.kro"}), "");
    EXPECT_EQ(CliStderrOnTerminal({"convert", "-q", dir / "img.kro"}), "");  // as for tile and merge
    // Three bytes a pixel, 2048 * 2048 * 3 = 12582912. The last run was a quiet one, so quiet
    // drops the messages and not the output.
    EXPECT_EQ(fs::file_size(dir / "img_2048X2048.raw"), 2048u * 2048 * 3);
}

TEST(CliConvert, FailuresExitWithOneAndLeaveNoRawFile)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 4, 4, 8, PatternPixels(4, 4, 8));
    const std::string raw = dir / "img_4X4.raw";

    // The RAW name taken by a folder: the file cannot be created.
    fs::create_directory(raw);
    TProgramRun run = Cli({"convert", dir / "img.kro"});
    EXPECT_EQ(run.ExitCode, 1);
    // rfind from position 0 finds the text only at the very start, so this is a prefix check.
    EXPECT_EQ(run.Err.rfind("tessaran-cli: Write to file error!\n", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find(raw), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
    fs::remove(raw);

    // A full disk: an earlier RAW file of the name stays as it was.
    OnSmallDisk(64 * 1024, [&](const std::string& folder) {
        // The output goes beside the link, on the small disk, while the pixels are read from the
        // roomy folder.
        fs::create_symlink(dir / "img.kro", folder + "/img.kro");
        const std::string fullRaw = folder + "/img_4X4.raw";
        // 30 bytes, where a 4 x 4 conversion gives 4 * 4 * 3 = 48: a partial or whole overwrite
        // would show. They are written before the disk is filled, as there is no room afterwards.
        const std::vector<std::uint8_t> earlier(30, 0xEE);
        WriteAsEarlierOutput(fullRaw, earlier);
        FillDiskLeaving(folder, 0);
        const TProgramRun full = Cli({"convert", folder + "/img.kro"});
        EXPECT_EQ(full.ExitCode, 1);
        EXPECT_EQ(full.Err.rfind("tessaran-cli: Write to file error!\n", 0), 0u) << full.Err;
        EXPECT_NE(full.Err.find(fullRaw + "\": No space left on device"), std::string::npos) << full.Err;
        EXPECT_EQ(full.Out, "");
        EXPECT_EQ(ReadAll(fullRaw), earlier);
        EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"img.kro", "img_4X4.raw"}));
    });
}

TEST(CliConvert, WrongUsageExitsWithTwo)
{
    // In turn: no input, an option without its value, an unknown option.
    const std::vector<std::vector<std::string>> usages = {{"convert"}, {"convert", "a.kro", "--region"},
                                                          {"convert", "--loud", "a.kro"}};
    for (const auto& args : usages) {
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 2) << args.back();
        EXPECT_FALSE(run.Err.empty());
    }
}
