#include "cli/progress_printer.hpp"

#include <algorithm>
#include <utility>

TProgressPrinter::TProgressPrinter(TProgressDisplay display) : FDisplay(std::move(display))
{
    FStart = FDisplay.Seconds();
}

void TProgressPrinter::BeginFile(const TFileInHand& file, const TProgressScale& scale)
{
    Finish();
    FFile = file;
    FScale = scale;
    FState = {};
    FStart = FDisplay.Seconds();
    FDrawn = false;
}

void TProgressPrinter::SetStatus(const std::string& text)
{
    FState.Status = text;
    Draw(false);
}

void TProgressPrinter::ReportProgress(std::int64_t done, std::int64_t total)
{
    FState.Done = done;
    FState.Total = total;
    Draw(total > 0 && done >= total);
}

void TProgressPrinter::Draw(bool now)
{
    if (!FDisplay.Terminal) return;
    const double time = FDisplay.Seconds();
    FPending = true;
    if (!now && FDrawn && time - FLastDraw < 1.0 / RedrawsPerSecond) return;
    FState.Seconds = time - FStart;
    // The last column stays free: a terminal that wraps there would put
    // the next "\r" on a line of its own.
    const std::size_t columns = std::max<std::size_t>(FDisplay.Columns(), 20) - 1;
    const std::string line = ComposeProgressLine(FFile, FScale, FState, columns);
    const std::size_t shown = ColumnsOf(line);
    // Blanks what a longer line before left, within the width: a terminal
    // made narrower since would wrap them.
    const std::size_t blanks = std::min(FLastColumns, columns) > shown ? std::min(FLastColumns, columns) - shown : 0;
    FDisplay.Write("\r" + line + std::string(blanks, ' '));
    FLastColumns = shown;
    FLastDraw = time;
    FDrawn = true;
    FPending = false;
    FLineOpen = true;
}

void TProgressPrinter::Finish()
{
    if (FPending && FDisplay.Terminal) Draw(true);
    FPending = false;
    if (!FLineOpen) return;
    FDisplay.Write("\n");
    FLineOpen = false;
    FLastColumns = 0;
}
