#pragma once

#include "core/errors.hpp"

#include <cstdint>
#include <string>

// What a long operation needs from whoever started it: the window, the
// command line or a test. Operations run on the caller's thread and hand
// control back through ProcessPendingEvents between blocks of work.
class TFrontEnd {
public:
    virtual ~TFrontEnd() = default;

    // The one-line status text (the window's status line).
    virtual void SetStatus(const std::string& text) = 0;

    // A modal message with an OK button; returns when it was acknowledged.
    virtual void ShowMessage(const std::string& text) = 0;

    // Lets the front end handle what is waiting (repaints, clicks, keys).
    virtual void ProcessPendingEvents() = 0;

    // How far the running operation has come, in its own units.
    virtual void ReportProgress(std::int64_t done, std::int64_t total) = 0;

    // True once the user asked the running operation to stop (window closed,
    // Ctrl-C). Operations check it between blocks.
    virtual bool StopRequested() { return false; }
};
