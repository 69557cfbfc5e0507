// tessaran-cli's progress as a user sees it: on a terminal (a pseudo-
// terminal of 100 columns here) one line redrawn in place, naming the file
// in hand with the rate and the time left; through a pipe, nothing but the
// messages.
#include "run_program.hpp"
#include "test_files.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <thread>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr unsigned short TerminalColumns = 100;

struct TTerminalRun {
    int ExitCode = -1;
    std::string Shown;  // what the terminal showed of stderr
};

// Runs the CLI with stderr on a terminal of TerminalColumns; stdout goes to
// /dev/null. `onFirstShown`, when given, is called with the program's
// process once the terminal has shown something.
TTerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::function<void(pid_t)>& onFirstShown = {})
{
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = TerminalColumns;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    std::vector<char*> argv{const_cast<char*>(TESSARAN_CLI)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, TESSARAN_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (error != 0) throw std::runtime_error("cannot start the CLI");
    TTerminalRun run;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(master, buffer, sizeof buffer)) > 0) {
        if (run.Shown.empty() && onFirstShown) onFirstShown(pid);
        run.Shown.append(buffer, std::size_t(got));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The lines the terminal was given, cut at every "\r" and "\n" (the
// terminal turns "\n" into "\r\n").
std::vector<std::string> DrawnLines(const std::string& shown)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : shown) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::size_t Characters(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

bool AnyLineHolds(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "|" + line + "|\n";
    return text;
}

} // namespace

TEST(CliProgress, NamesTheFileInHandAndItsRateOnATerminal)
{
    TTempDir dir;
    // Blanks, quotes, "$", "%", back-quotes and brackets are shown as they
    // are: a format string would have eaten the "%s" and "%n".
    const std::string odd = "scan 'a' \"b\" $c `d` 50% %s %n [e].kro";
    WriteSparseKro(dir / odd, 600, 400, 8, 600ull * 400 * 4);
    WriteSparseKro(dir / "plain.kro", 800, 600, 16, 800ull * 600 * 8);
    fs::create_directory(dir / "tiles");
    ASSERT_EQ(RunProgram(TESSARAN_CLI, {"tile", "--quiet", "--size", "400x300", dir / "plain.kro", "--output-dir",
                                        dir / "tiles"}).ExitCode, 0);
    std::vector<std::string> tiles;
    for (const auto& entry : fs::directory_iterator(dir / "tiles")) tiles.push_back(entry.path().string());
    ASSERT_EQ(tiles.size(), 4u);
    std::vector<std::string> merge{"merge", "--output-dir", dir.Path().string()};
    merge.insert(merge.end(), tiles.begin(), tiles.end());

    struct TCase {
        const char* What;
        std::vector<std::string> Args;
        std::vector<std::string> Starts;  // lines that must begin so
        std::string Rate;                 // the unit of the rate the last line shows
        std::string Completed;            // the operation's last status
    };
    const std::vector<TCase> cases{
        {"convert, several files", {"convert", dir / odd, dir / "plain.kro", "--output-dir", dir / "tiles"},
         {"1/2 " + odd + " [", "2/2 plain.kro ["}, " MiB/s", "Conversion completed"},
        {"convert, a rectangle", {"convert", dir / "plain.kro", "--region", "10,10,300,200", "--output-dir", dir / "tiles"},
         {"plain.kro ["}, "px/s", "Conversion completed"},
        {"tile", {"tile", dir / odd, "--size", "200x200", "--output-dir", dir / "tiles"}, {odd + " ["}, "px/s",
         "Tiling"},  // the rest may be cut to the width
        {"preview, several files", {"preview", dir / "plain.kro", dir / odd, "--output-dir", dir / "tiles"},
         {"1/2 plain.kro [", "2/2 " + odd + " ["}, "px/s", "Preview completed"},
        {"merge, which has no one input", merge, {"["}, "px/s", "Merge completed"},
    };
    for (const TCase& test : cases) {
        const TTerminalRun run = RunOnTerminal(test.Args);
        EXPECT_EQ(run.ExitCode, 0) << test.What << "\n" << run.Shown;
        const std::vector<std::string> lines = DrawnLines(run.Shown);
        for (const std::string& start : test.Starts)
            EXPECT_TRUE(AnyLineStartsWith(lines, start)) << test.What << ": no line starts with " << start << "\n"
                                                         << Joined(lines);
        // Each file's last line: done, its rate and the time it took.
        EXPECT_TRUE(AnyLineHolds(lines, "100%")) << test.What << "\n" << Joined(lines);
        EXPECT_TRUE(AnyLineHolds(lines, test.Rate)) << test.What << "\n" << Joined(lines);
        EXPECT_TRUE(AnyLineHolds(lines, " s  " + test.Completed)) << test.What << "\n" << Joined(lines);
        for (const std::string& line : lines) {
            // Within the terminal, so that "\r" redraws the line, and never
            // the window's countdown.
            EXPECT_LT(Characters(line), TerminalColumns) << test.What << ": " << line;
            EXPECT_EQ(line.find("... ("), std::string::npos) << test.What << ": " << line;
        }
    }
    // "--quiet" keeps the terminal clean.
    EXPECT_EQ(RunOnTerminal({"convert", "--quiet", dir / odd, "--output-dir", dir / "tiles"}).Shown, "");
}

TEST(CliProgress, ShowsTheTimeLeftWhileAConversionRuns)
{
    TTempDir dir;
    WriteSparseKro(dir / "big.kro", 8192, 8192, 8, 8192ull * 8192 * 4);
    // Held still for a moment after its first line, the conversion has
    // time behind it and most of its picture before it at its next
    // redraw: that line has the rate and the time left.
    const TTerminalRun run = RunOnTerminal({"convert", dir / "big.kro", "--format", "dzi"}, [](pid_t pid) {
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ::kill(pid, SIGCONT);
    });
    ASSERT_EQ(run.ExitCode, 0) << run.Shown;
    const std::vector<std::string> lines = DrawnLines(run.Shown);
    bool underWay = false;
    for (const std::string& line : lines)
        underWay = underWay || (line.find("%  ") != std::string::npos && line.find(" MiB/s  ") != std::string::npos &&
                                line.find(" left  Converting...") != std::string::npos);
    EXPECT_TRUE(underWay) << Joined(lines);
}

TEST(CliProgress, GivesAPipeOnlyTheMessages)
{
    TTempDir dir;
    WriteSparseKro(dir / "a 50% $x.kro", 300, 200, 8, 300ull * 200 * 4);
    WriteSparseKro(dir / "c.kro", 300, 200, 8, 300ull * 200 * 4);
    std::ofstream(dir / "b.kro") << "not a picture, only some notes";
    for (const std::string command : {"convert", "tile", "preview"}) {
        const TProgramRun run = RunProgram(TESSARAN_CLI, {command, dir / "a 50% $x.kro", dir / "b.kro", dir / "c.kro"});
        EXPECT_EQ(run.ExitCode, 1) << command;
        // The one refused file's message, whole, and nothing of the progress.
        EXPECT_EQ(run.Err, "tessaran-cli: Header error! \"" + (dir / "b.kro") + "\" does not start with \"KRO\"\n")
            << command;
        EXPECT_NE(run.Out.find("a 50% $x"), std::string::npos) << command << run.Out;
        EXPECT_NE(run.Out.find(dir / "c"), std::string::npos) << command << run.Out;
    }
}

// The preview names the kind of the picture it reads, not "KRO" for all.
TEST(CliProgress, ThePreviewNamesTheKindOfThePicture)
{
    TTempDir dir;
    fs::copy_file(std::string(TESSARAN_TEST_DATA) + "/psd/real/webtoon-psd/original.psb", dir / "face.psb");
    fs::copy_file(std::string(TESSARAN_TEST_DATA) + "/psd/real/psd-tools/16bit5x5.psd", dir / "five.psd");
    WriteAll(dir / "grey_30X20.raw", std::vector<std::uint8_t>(30 * 20 * 6, 0x80));
    WriteSparseKro(dir / "dark.kro", 40, 30, 8, 40 * 30 * 4);
    const std::pair<std::string, std::string> cases[] = {
        {"face.psb", "Preview of the PSB file: 100 x 50 pixels..."},
        {"five.psd", "Preview of the PSD file: 5 x 5 pixels..."},
        {"grey_30X20.raw", "Preview of the RAW file: 30 x 20 pixels..."},
        {"dark.kro", "Preview of the KRO file: 40 x 30 pixels..."},
    };
    for (const auto& [name, status] : cases) {
        const TTerminalRun run = RunOnTerminal({"preview", dir / name, "--output-dir", dir.Path().string()});
        EXPECT_EQ(run.ExitCode, 0) << name << "\n" << run.Shown;
        EXPECT_TRUE(AnyLineHolds(DrawnLines(run.Shown), "%  " + status)) << name << "\n" << run.Shown;
    }
}

// A message never lands on the end of the progress line: a stop (Ctrl-C)
// in the middle of a conversion, and a refused file between two good ones,
// each start on a line of their own.
TEST(CliProgress, MessagesStartOnALineOfTheirOwn)
{
    TTempDir dir;
    WriteSparseKro(dir / "big.kro", 8192, 8192, 8, 8192ull * 8192 * 4);
    WriteSparseKro(dir / "small.kro", 300, 200, 8, 300ull * 200 * 4);
    std::ofstream(dir / "notes.kro") << "not a picture, only some notes";

    const TTerminalRun stopped =
        RunOnTerminal({"convert", dir / "big.kro", "--format", "dzi"}, [](pid_t pid) { ::kill(pid, SIGINT); });
    EXPECT_EQ(stopped.ExitCode, 130) << stopped.Shown;
    const std::size_t interrupted = stopped.Shown.find("tessaran-cli: interrupted; ");
    ASSERT_NE(interrupted, std::string::npos) << stopped.Shown;
    ASSERT_GT(interrupted, 0u);
    EXPECT_EQ(stopped.Shown[interrupted - 1], '\n') << stopped.Shown;

    fs::create_directory(dir / "out");
    fs::copy_file(dir / "small.kro", dir / "other.kro");
    const TTerminalRun mixed = RunOnTerminal({"tile", dir / "small.kro", dir / "notes.kro", dir / "other.kro",
                                              "--output-dir", dir / "out", "--size", "100x100"});
    EXPECT_EQ(mixed.ExitCode, 1) << mixed.Shown;
    const std::size_t header = mixed.Shown.find("tessaran-cli: Header error! ");
    ASSERT_NE(header, std::string::npos) << mixed.Shown;
    ASSERT_GT(header, 0u);
    EXPECT_EQ(mixed.Shown[header - 1], '\n') << mixed.Shown;
    // The good files were each done under their numbers.
    EXPECT_TRUE(AnyLineStartsWith(DrawnLines(mixed.Shown), "1/3 small.kro [")) << mixed.Shown;
    EXPECT_TRUE(AnyLineStartsWith(DrawnLines(mixed.Shown), "3/3 other.kro [")) << mixed.Shown;
}
