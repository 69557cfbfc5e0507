#pragma once

#include "core/front_end.hpp"

#include <functional>
#include <string>
#include <vector>

// A front end that remembers everything an operation told it, in order.
class TRecordingFrontEnd : public TFrontEnd {
public:
    std::vector<std::string> Statuses;
    std::vector<std::string> Messages;
    int EventRounds = 0;
    std::int64_t LastProgressDone = -1;
    std::int64_t LastProgressTotal = -1;
    bool Stop = false;
    // Called on every ProcessPendingEvents, e.g. to change a running job in the middle of a run.
    std::function<void()> OnEvents;

    void SetStatus(const std::string& text) override { Statuses.push_back(text); }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    void ProcessPendingEvents() override
    {
        ++EventRounds;
        if (OnEvents) OnEvents();
    }
    void ReportProgress(std::int64_t done, std::int64_t total) override
    {
        LastProgressDone = done;
        LastProgressTotal = total;
    }
    bool StopRequested() override { return Stop; }

    std::string LastStatus() const { return Statuses.empty() ? "" : Statuses.back(); }
};

// Runs `operation` and records a failure it throws (TOperationError) as the
// message a front end shows; true when it ran to its end. A stop and other
// errors pass on.
inline bool RunOperation(TRecordingFrontEnd& frontEnd, const std::function<void()>& operation)
{
    try {
        operation();
        return true;
    } catch (const TOperationError& failure) {
        frontEnd.ShowMessage(failure.what());
        return false;
    }
}
