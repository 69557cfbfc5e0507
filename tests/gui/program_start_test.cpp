// Starts the real program and looks at its window on the X server.
#include "run_program.hpp"
#include "test_files.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

// The real program, started with `args`, its main window found on the
// screen; ended when this goes.
class TRunningProgram {
public:
    explicit TRunningProgram(std::vector<std::string> args)
    {
        args.insert(args.begin(), TESSARAN_GUI);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        Started = posix_spawn(&FPid, TESSARAN_GUI, nullptr, nullptr, argv.data(), environ) == 0;
        const TProgramRun search = RunProgram(
            "/usr/bin/timeout", {"20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tessaran 1\\.0\\.0$"});
        Window = search.ExitCode == 0 ? search.Out.substr(0, search.Out.find('\n')) : "";
        // Let it draw, and open what it was given.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~TRunningProgram()
    {
        if (!Started) return;
        ::kill(FPid, SIGTERM);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }

    // The darkest grey (0 black, 1 white) of the window's pixels in a
    // rectangle of its client area.
    double DarkestIn(int x, int y, int width, int height) const
    {
        const TProgramRun shot = RunProgram(
            "/bin/sh", {"-c", "import -window \"$0\" png:- | convert png:- -crop \"$1\" +repage -colorspace Gray "
                              "-format '%[fx:minima]' info:",
                        Window, std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                                    "+" + std::to_string(y)});
        return shot.ExitCode == 0 && !shot.Out.empty() ? std::stod(shot.Out) : -1.0;
    }

    bool Started = false;
    std::string Window;

private:
    pid_t FPid = 0;
};

} // namespace

TEST(ProgramStart, WindowAppearsCompactAt200)
{
    TRunningProgram program({});
    ASSERT_TRUE(program.Started);
    ASSERT_FALSE(program.Window.empty());
    // The window manager-less screen shows the window where the program put it.
    const TProgramRun geometry = RunProgram("/usr/bin/xdotool", {"getwindowgeometry", program.Window});
    const TProgramRun name = RunProgram("/usr/bin/xdotool", {"getwindowname", program.Window});

    EXPECT_EQ(name.Out, "Tessaran 1.0.0\n");
    EXPECT_NE(geometry.Out.find("Position: 200,200"), std::string::npos) << geometry.Out;
    EXPECT_NE(geometry.Out.find("Geometry: 335x224"), std::string::npos) << geometry.Out;
}

// `tessaran FILE.kro` opens the file as "..." would: the Info panel's values
// are drawn (the panel is empty without a file).
TEST(ProgramStart, AKroFileOnTheCommandLineFillsTheInfoPanel)
{
    TTempDir dir;
    const std::string kro = dir / "scan 1.kro";
    WriteKro(kro, 25, 12, 8, PatternPixels(25, 12, 8));
    // The value column of the Info panel: x 16 + 119, y 64 + 24, 69 wide,
    // four rows of 24.
    const int x = 16 + 119, y = 64 + 24, width = 69, height = 3 * 24 + 17;
    {
        TRunningProgram program({});
        ASSERT_FALSE(program.Window.empty());
        EXPECT_GT(program.DarkestIn(x, y, width, height), 0.8) << "values drawn without a file";
    }
    TRunningProgram program({kro});
    ASSERT_FALSE(program.Window.empty());
    EXPECT_LT(program.DarkestIn(x, y, width, height), 0.4) << "no values drawn";
    // Text in the path field too.
    EXPECT_LT(program.DarkestIn(16 + 4, 32 + 4, 270, 15), 0.4);
}

TEST(ProgramStart, WrongArgumentsGetTheUsage)
{
    const TProgramRun two = RunProgram(TESSARAN_GUI, {"a.kro", "b.kro"});
    EXPECT_EQ(two.ExitCode, 2);
    EXPECT_EQ(two.Err, "Usage: tessaran [FILE]\n");
    const TProgramRun help = RunProgram(TESSARAN_GUI, {"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out, "Usage: tessaran [FILE]\n");
}
