/*
 * Draws status and progress as one line on stderr, rewritten in place. FLineOpen records that the
 * line still lacks its newline, which FinishProgress adds once, before a message or at
 * destruction.
 */
#include "cli/terminal_front_end.hpp"

#include "cli/stop_signals.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <unistd.h>

TTerminalFrontEnd::TTerminalFrontEnd(bool quiet) : FShowProgress(!quiet && ::isatty(STDERR_FILENO) == 1)
{
}

TTerminalFrontEnd::~TTerminalFrontEnd()
{
    FinishProgress();
}

void TTerminalFrontEnd::SetStatus(const std::string& text)
{
    FStatus = text;
    Draw();
}

void TTerminalFrontEnd::ShowMessage(const std::string& text)
{
    FinishProgress();
    std::cerr << "tessaran-cli: " << text << '\n';
}

void TTerminalFrontEnd::ReportProgress(std::int64_t done, std::int64_t total)
{
    FDone = done;
    FTotal = total;
    Draw();
}

bool TTerminalFrontEnd::StopRequested()
{
    return StopSignal() != 0;
}

void TTerminalFrontEnd::Draw()
{
    if (!FShowProgress) return;
    constexpr int BarWidth = 30;
    // 3 of 8 gives 0.375: 11 of 30 marks and 37%. A total of 0 shows an empty bar.
    const double fraction = FTotal > 0 ? std::clamp(double(FDone) / double(FTotal), 0.0, 1.0) : 0.0;
    const int filled = int(fraction * BarWidth);
    std::string bar(filled, '#');
    bar.resize(BarWidth, '.');
    // Cut to 40 and padded to 40 below, so a shorter status wipes out a longer one.
    std::string status = FStatus.substr(0, 40);
    std::fprintf(stderr, "\r[%s] %3d%% %-40s", bar.c_str(), int(fraction * 100), status.c_str());
    std::fflush(stderr);
    FLineOpen = true;
}

void TTerminalFrontEnd::FinishProgress()
{
    if (!FLineOpen) return;
    std::fputc('\n', stderr);
    FLineOpen = false;
}
