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
    bool Psd = false;
    bool Stop = false;
    // Called on every ProcessPendingEvents, e.g. to flip Psd in the middle of a run.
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
    bool ExportAsPsd() override { return Psd; }
    bool StopRequested() override { return Stop; }

    std::string LastStatus() const { return Statuses.empty() ? "" : Statuses.back(); }
};
