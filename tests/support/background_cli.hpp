#pragma once

// tessaran-cli run in the background, to be stopped by a signal while it
// works. For the command-line tests only: TESSARAN_CLI names the program.
#include "test_files.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// tessaran-cli running in the background, its output going to files.
class TBackgroundCli {
public:
    TBackgroundCli(const std::vector<std::string>& args, const std::string& outputFolder)
        : FOut(outputFolder + "/stdout"), FErr(outputFolder + "/stderr")
    {
        std::vector<char*> argv{const_cast<char*>(TESSARAN_CLI)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = posix_spawn(&FPid, TESSARAN_CLI, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start tessaran-cli");
    }

    // Sends `signalNumber` and returns the exit status (128 + n for a signal).
    // A program that goes on waiting after the signal is killed: 1000 + 9.
    int StopWith(int signalNumber)
    {
        ::kill(FPid, signalNumber);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(FPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(FPid, SIGKILL);
                ::waitpid(FPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    // Waits for the program to end by itself; returns its exit status
    // (1000 + n for a signal).
    int Wait()
    {
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    // A program the test did not stop (it failed before) is killed, so it
    // does not write on after the test.
    ~TBackgroundCli()
    {
        if (FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    TBackgroundCli(const TBackgroundCli&) = delete;
    TBackgroundCli& operator=(const TBackgroundCli&) = delete;

    std::string Err() const
    {
        const auto bytes = ReadAll(FErr);
        return {bytes.begin(), bytes.end()};
    }
    std::string Out() const
    {
        const auto bytes = ReadAll(FOut);
        return {bytes.begin(), bytes.end()};
    }

private:
    std::string FOut, FErr;
    pid_t FPid = 0;
};

// Polls `condition` until it holds (true) or 20 seconds pass (false).
inline bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

