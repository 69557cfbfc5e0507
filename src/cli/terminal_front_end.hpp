#pragma once

#include "cli/progress_printer.hpp"
#include "core/front_end.hpp"

#include <cstdint>
#include <string>

// The command line's front end: messages go to stderr, and the status text
// and progress become one progress line on stderr when stderr is a
// terminal (and nothing when it is not, or with --quiet): the file in hand,
// the bar, the rate and the time left (TProgressPrinter).
class TTerminalFrontEnd : public TFrontEnd {
public:
    explicit TTerminalFrontEnd(bool quiet);
    ~TTerminalFrontEnd() override;

    // The file the next operation works on, and what its progress steps
    // stand for. Ends the line of the file before.
    void BeginFile(const TFileInHand& file, const TProgressScale& scale);

    void SetStatus(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void ProcessPendingEvents() override {}
    void ReportProgress(std::int64_t done, std::int64_t total) override;
    bool StopRequested() override;

    // The last status text, for a summary at the end.
    const std::string& LastStatus() const { return FPrinter.LastStatus(); }
    // Ends the progress line so later output starts on a fresh line.
    void FinishProgress();

private:
    TProgressPrinter FPrinter;
};
