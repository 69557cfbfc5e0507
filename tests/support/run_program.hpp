#pragma once

#include <string>
#include <vector>

// The outcome of running a program to its end.
struct TProgramRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs `program` with `args` (no shell), standard input from /dev/null,
// and collects what it prints.
TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);
