/*
 * Runs the command line program and compares its exit codes, standard output and error text,
 * mostly word for word. Small KRO files made on the spot drive the cases: a complete one, one cut
 * short and several with bad headers. The exit codes follow one rule: 0 for success, 1 for a file
 * that cannot be used in full, 2 for a wrong command line. Results belong on standard output and
 * complaints on standard error, so a refused file must leave the first empty.
 */
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

} // namespace

TEST(CliInfo, PrintsTheFourInfoLines)
{
    TTempDir dir;
    const std::string kro = dir / "scan 'a' $b.kro";
    // The pixels take 16384 x 8192 x 4 = 536,870,912 bytes, and the 20-byte header makes the
    // 536,870,932 that info prints with commas.
    WriteSparseKro(kro, 16384, 8192, 8, 16384ULL * 8192 * 4);
    const TProgramRun run = Cli({"info", kro});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "File size : 536,870,932\nWidth : 16,384\nHeight : 8,192\nBits : 8\n");
    EXPECT_EQ(run.Err, "");
}

// A file cut short: info and convert say how many rows are missing and exit
// with 1; the conversion keeps the whole rows there are and names its file
// by them.
TEST(CliInfo, AFileCutShortIsNoSuccess)
{
    TTempDir dir;
    const std::string kro = dir / "cut [1].kro";
    // A row takes 16 bytes, so these 24 hold one row and half of the next. The half row counts as
    // missing, hence 2 of 3, and the header brings the file to 44 bytes.
    WriteKro(kro, 4, 3, 8, std::vector<std::uint8_t>(4 * 4 + 2 * 4, 7));  // one row and a half of three
    const std::string told = "tessaran-cli: The KRO file \"" + kro +
                             "\" holds fewer pixels than its header says (4 x 3): 2 of its 3 rows are missing\n";

    const TProgramRun info = Cli({"info", kro});
    EXPECT_EQ(info.ExitCode, 1);
    // The height is still the header's 3, not the one row present; only the error text and the
    // exit code tell of the loss.
    EXPECT_EQ(info.Out, "File size : 44\nWidth : 4\nHeight : 3\nBits : 8\n");
    EXPECT_EQ(info.Err, told);

    const std::string raw = dir / "cut [1]_4X1.raw";
    const TProgramRun convert = Cli({"convert", kro});
    EXPECT_EQ(convert.ExitCode, 1);
    EXPECT_EQ(convert.Out, raw + "\n");
    EXPECT_EQ(convert.Err, told.substr(0, told.size() - 1) + "\nThe file \"" + raw + "\" holds the rows there are.\n");
    // One row of 4 pixels with three samples each is 12 bytes; nothing of the half row may follow.
    EXPECT_EQ(ReadAll(raw), std::vector<std::uint8_t>(4 * 3, 7));
    EXPECT_FALSE(std::filesystem::exists(dir / "cut [1]_4X3.raw"));

    // TIFF holds the whole image or nothing: no file.
    const TProgramRun tiff = Cli({"convert", kro, "--format", "tiff"});
    EXPECT_EQ(tiff.ExitCode, 1);
    EXPECT_EQ(tiff.Out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "cut [1]_4X3.tif"));
}

TEST(CliInfo, EveryKroCommandRefusesWithTheMessageBoxText)
{
    TTempDir dir;
    // The second header is wrong twice, with 12 bits and 3 samples, and its message names the
    // bits, so the depth must be checked before the sample count.
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{'K', 'R'}, "Header error! \"" + dir / "bad.kro" + "\" is 2 bytes long, shorter than the 20-byte KRO header\n"},
        {KroHeaderBytes(4, 4, 12, 3), "Image must be 8 or 16 bits! \"" + dir / "bad.kro" + "\" has 12 bits per sample\n"},
        {KroHeaderBytes(4, 4, 16, 3), "Num of colors must be = 4! \"" + dir / "bad.kro" + "\" has 3 samples per pixel\n"},
        {KroHeaderBytes(0, 4, 16), "Height or Width = 0! \"" + dir / "bad.kro" + "\" is 0 x 4 pixels\n"},
    };
    for (const std::string command : {"info", "convert", "tile", "preview"}) {
        for (const auto& [bytes, message] : cases) {
            // Each case overwrites the same file, so the folder must hold exactly one entry after
            // the loop.
            WriteAll(dir / "bad.kro", bytes);
            const TProgramRun run = Cli({command, dir / "bad.kro"});
            EXPECT_EQ(run.ExitCode, 1) << command;
            EXPECT_EQ(run.Err, "tessaran-cli: " + message) << command;
            EXPECT_EQ(run.Out, "") << command;
        }
        // Nothing written beside the refused file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1)
            << command;

        const TProgramRun missing = Cli({command, dir / "none.kro"});
        EXPECT_EQ(missing.ExitCode, 1) << command;
        EXPECT_NE(missing.Err.find("none.kro"), std::string::npos) << missing.Err;
        EXPECT_EQ(missing.Out, "") << command;
    }
}

TEST(CliUsage, WrongUsageExitsWithTwo)
{
    const std::vector<std::vector<std::string>> usages = {{}, {"info"}, {"frobnicate"}};
    for (const auto& args : usages) {
        const TProgramRun run = Cli(args);
        // The empty argument list has no first element, so it needs a label of its own.
        EXPECT_EQ(run.ExitCode, 2) << (args.empty() ? "(no arguments)" : args[0]);
        EXPECT_FALSE(run.Err.empty());
    }
}

TEST(CliUsage, HelpDocumentsEveryCommand)
{
    const TProgramRun run = Cli({"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    for (const std::string command : {"info", "convert", "tile", "merge", "preview"}) {
        // The blanks on both sides look for the command as an entry of the list, not as part of
        // another word.
        EXPECT_NE(run.Out.find("  " + command + " "), std::string::npos) << command;
        const TProgramRun help = Cli({command, "--help"});
        EXPECT_EQ(help.ExitCode, 0) << command;
        EXPECT_NE(help.Out.find("Usage: tessaran-cli " + command), std::string::npos) << help.Out;
    }
    const TProgramRun version = Cli({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "tessaran-cli 1.0.0\n");
}
