// Inputs and outputs that are not regular files: a pipe or a folder where a
// file was meant is refused at once, naming it, instead of waiting for a
// writer or a reader that may never come.
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// tessaran-cli, killed if it still runs after 20 seconds (exit status 137):
// a refusal must not wait.
TProgramRun CliWithoutWaiting(const std::vector<std::string>& args)
{
    // KILL cannot be caught or ignored, so a program stuck opening a pipe still ends. The 137 it
    // leaves, 128 + 9, then fails the tests' check for exit status 1.
    std::vector<std::string> all{"-s", "KILL", "20", TESSARAN_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/timeout", all);
}

} // namespace

TEST(CliPipesAndFolders, APipeOrAFolderAsTheKroFileIsRefusedNamingIt)
{
    TTempDir dir;
    const std::string pipe = dir / "pipe.kro";
    // No test process opens the other end, so an ordinary blocking open for reading would wait
    // without end. ASSERT, because without the pipe the runs below would be about a missing file.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir / "folder.kro";
    fs::create_directory(folder);
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"convert"}, {"tile", "--size", "10x10"}, {"preview"}};
    for (const auto& command : commands) {
        std::vector<std::string> onPipe = command;
        // The path goes right after the command word: "tile --size 10x10" becomes "tile pipe.kro
        // --size 10x10". This needs at least one word in each entry of commands.
        onPipe.insert(onPipe.begin() + 1, pipe);
        const TProgramRun piped = CliWithoutWaiting(onPipe);
        EXPECT_EQ(piped.ExitCode, 1) << command[0];
        // The whole error text is compared, so a second message or a warning beside it fails too.
        EXPECT_EQ(piped.Err, "tessaran-cli: Unable to open file \"" + pipe +
                                 "\": it is not a regular file (a pipe or a device)\n")
            << command[0];

        std::vector<std::string> onFolder = command;
        onFolder.insert(onFolder.begin() + 1, folder);
        const TProgramRun folded = CliWithoutWaiting(onFolder);
        EXPECT_EQ(folded.ExitCode, 1) << command[0];
        EXPECT_EQ(folded.Err, "tessaran-cli: \"" + folder + "\" is a folder, not a picture\n") << command[0];
        EXPECT_EQ(folded.Out, "") << command[0];
    }
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"pipe.kro", "folder.kro"}));
}

TEST(CliPipesAndFolders, APipeOrAFolderAsATileIsRefusedNamingIt)
{
    TTempDir dir;
    WriteKro(dir / "a.kro", 4, 2, 8, PatternPixels(4, 2, 8));
    // A 4 x 2 image in 2 x 2 tiles gives a_2X2_x1y1.raw and a_2X2_x2y1.raw. The second is then
    // replaced under its own name, so that the names still fit together and just the kind of file
    // is wrong.
    ASSERT_EQ(RunProgram(TESSARAN_CLI, {"tile", dir / "a.kro", "--size", "2x2", "--quiet"}).ExitCode, 0);
    const std::string second = dir / "a_2X2_x2y1.raw";
    fs::remove(second);
    ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
    const TProgramRun piped = CliWithoutWaiting({"merge", dir / "a_2X2_x1y1.raw", second});
    EXPECT_EQ(piped.ExitCode, 1);
    EXPECT_EQ(piped.Err, "tessaran-cli: Unable to open file \"" + second +
                             "\": it is not a regular file (a pipe or a device)\n");
    fs::remove(second);
    fs::create_directory(second);
    const TProgramRun folded = CliWithoutWaiting({"merge", dir / "a_2X2_x1y1.raw", second});
    EXPECT_EQ(folded.ExitCode, 1);
    // Unlike the picture commands above, merge gives the system's own text for a folder.
    EXPECT_EQ(folded.Err, "tessaran-cli: Unable to open file \"" + second + "\": Is a directory\n");
    EXPECT_FALSE(fs::exists(dir / "a_4X2.raw"));
}

TEST(CliPipesAndFolders, APipeThatNoProgramReadsIsRefusedAsTheOutput)
{
    TTempDir dir;
    WriteKro(dir / "a.kro", 4, 2, 8, PatternPixels(4, 2, 8));
    const std::string pipe = dir / "preview.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A blocking open for writing would wait for a reader, and there is none here.
    const TProgramRun run = CliWithoutWaiting({"preview", dir / "a.kro", "--output", pipe});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("\"" + pipe + "\": it is a pipe that no program reads from"), std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out, "");
    // The pipe must stay a pipe: putting a finished PNG in its place would pass for success but
    // destroy it.
    EXPECT_TRUE(fs::is_fifo(pipe));
}
