#pragma once

#include <CLI/CLI.hpp>
#include <functional>

// Each command of tessaran-cli adds itself to the application. When the
// command runs, it stores its exit status in `exitCode`:
// 0 success, 1 the operation failed, 2 wrong usage.
void AddInfoCommand(CLI::App& app, int& exitCode);
void AddTileCommand(CLI::App& app, int& exitCode);
void AddMergeCommand(CLI::App& app, int& exitCode);

// Runs a command body; an error that escapes it (a file that cannot be read,
// ...) is printed as "tessaran-cli: <text>" and gives exit status 1.
int RunCommand(const std::function<int()>& body);
