#pragma once

#include "core/front_end.hpp"

#include <cstdint>
#include <string>

// The command line's front end: messages go to stderr, the status text and
// progress become one progress bar line on stderr when stderr is a terminal
// (and nothing when it is not, or with --quiet).
class TTerminalFrontEnd : public TFrontEnd {
public:
    explicit TTerminalFrontEnd(bool quiet);
    ~TTerminalFrontEnd() override;

    void SetStatus(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void ProcessPendingEvents() override {}
    void ReportProgress(std::int64_t done, std::int64_t total) override;
    bool StopRequested() override;

    // The last status text, for a summary at the end.
    const std::string& LastStatus() const { return FStatus; }
    // Ends the progress line so later output starts on a fresh line.
    void FinishProgress();

private:
    void Draw();

    bool FShowProgress;
    bool FLineOpen = false;
    std::string FStatus;
    std::int64_t FDone = 0;
    std::int64_t FTotal = 0;
};
