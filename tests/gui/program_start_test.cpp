// Starts the real program and looks at its window on the X server.
#include "run_program.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

TEST(ProgramStart, WindowAppearsCompactAt200)
{
    char* argv[] = {const_cast<char*>(TESSARAN_GUI), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TESSARAN_GUI, nullptr, nullptr, argv, environ), 0);

    const TProgramRun search =
        RunProgram("/usr/bin/timeout", {"20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tessaran 1\\.0\\.0$"});
    ASSERT_EQ(search.ExitCode, 0) << search.Err;
    const std::string window = search.Out.substr(0, search.Out.find('\n'));
    // The window manager-less screen shows the window where the program put it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const TProgramRun geometry = RunProgram("/usr/bin/xdotool", {"getwindowgeometry", window});
    const TProgramRun name = RunProgram("/usr/bin/xdotool", {"getwindowname", window});
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);

    EXPECT_EQ(name.Out, "Tessaran 1.0.0\n");
    EXPECT_NE(geometry.Out.find("Position: 200,200"), std::string::npos) << geometry.Out;
    EXPECT_NE(geometry.Out.find("Geometry: 335x224"), std::string::npos) << geometry.Out;
}
