#pragma once

#include "cli/progress_line.hpp"

#include <cstddef>
#include <functional>
#include <string>

// Where the progress goes and how time is told; the command line's is
// stderr and the steady clock, a test's a string and a clock of its own.
struct TProgressDisplay {
    bool Terminal = false;                      // a terminal redraws one line; anything else gets none
    std::function<void(const std::string&)> Write;
    std::function<double()> Seconds;            // a clock, in seconds
    std::function<std::size_t()> Columns;       // the terminal's width
};

// The command line's progress: on a terminal one line, redrawn in place
// ("\r") at most RedrawsPerSecond times a second, and always at a file's
// first and last report; on a pipe or a file nothing, so that stderr
// carries only the messages. The line is written whole, with no format
// string, so a name prints as it is.
class TProgressPrinter {
public:
    static constexpr double RedrawsPerSecond = 8;

    explicit TProgressPrinter(TProgressDisplay display);

    // A new file (or operation) begins: its clock starts, and what its
    // steps stand for.
    void BeginFile(const TFileInHand& file, const TProgressScale& scale);
    void SetStatus(const std::string& text);
    void ReportProgress(std::int64_t done, std::int64_t total);
    // Shows the last state if it was not drawn, then ends the line so that
    // what follows starts on a fresh one.
    void Finish();

    const std::string& LastStatus() const { return FState.Status; }

private:
    void Draw(bool now);

    TProgressDisplay FDisplay;
    TFileInHand FFile;
    TProgressScale FScale;
    TProgressState FState;
    double FStart = 0;
    double FLastDraw = 0;
    bool FDrawn = false;     // since the file began
    bool FPending = false;   // a change not drawn yet
    bool FLineOpen = false;
    std::size_t FLastColumns = 0;  // of the line on the screen, to blank what a shorter one leaves
};
