/*
 * Joins the engine's front end interface to the terminal: status and progress pass to the printer,
 * which draws on stderr, and a request to stop is read from what the signal handler remembered.
 * Messages are written to stderr directly, so the open progress line has to be ended before each
 * one.
 */
#include "cli/terminal_front_end.hpp"

#include "cli/stop_signals.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The width of the terminal on stderr, asked at each redraw so that a
// resized window is followed; 80 when it does not say.
std::size_t StderrColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

TProgressDisplay StderrDisplay(bool quiet)
{
    TProgressDisplay display;
    // Asked once, when the front end is made; only the width is asked again later.
    display.Terminal = !quiet && ::isatty(STDERR_FILENO) == 1;
    // A redraw ends without a newline, so it is flushed to show at once.
    display.Write = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    display.Seconds = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    display.Columns = StderrColumns;
    return display;
}

} // namespace

TTerminalFrontEnd::TTerminalFrontEnd(bool quiet) : FPrinter(StderrDisplay(quiet))
{
}

TTerminalFrontEnd::~TTerminalFrontEnd()
{
    // Also ends the line when an exception leaves the operation. After an earlier FinishProgress
    // this does nothing more.
    FinishProgress();
}

void TTerminalFrontEnd::BeginFile(const TFileInHand& file, const TProgressScale& scale)
{
    FPrinter.BeginFile(file, scale);
}

void TTerminalFrontEnd::SetStatus(const std::string& text)
{
    FPrinter.SetStatus(text);
}

void TTerminalFrontEnd::ShowMessage(const std::string& text)
{
    // The next progress report simply opens a new line below the message.
    FinishProgress();
    std::cerr << "tessaran-cli: " << text << '\n';
}

void TTerminalFrontEnd::ReportProgress(std::int64_t done, std::int64_t total)
{
    FPrinter.ReportProgress(done, total);
}

bool TTerminalFrontEnd::StopRequested()
{
    return StopSignal() != 0;
}

void TTerminalFrontEnd::FinishProgress()
{
    FPrinter.Finish();
}
