/*
 * Composes the text of one progress line from the file, the scale and the state, without touching
 * the terminal or keeping anything between calls. The parts are built at full length first, then
 * measured in columns and shortened until they fit. Drawing the line and blanking the one before
 * are left to the caller.
 */
#include "cli/progress_line.hpp"

#include <algorithm>

namespace {

constexpr std::size_t BarWidth = 20;
// A name is shortened to no less than this before the bar goes.
constexpr std::size_t ShortestName = 16;
// Shorter than this, a name or a status tells nothing.
constexpr std::size_t ShortestNameAtAll = 4;
constexpr std::size_t ShortestStatus = 8;

// `fraction` must lie within 0 and 1, or the count of dots would wrap around; the caller clamps
// it. 0.47 gives 9 marks and 11 dots.
std::string Bar(double fraction)
{
    const auto filled = std::size_t(fraction * BarWidth);
    return "[" + std::string(filled, '#') + std::string(BarWidth - filled, '.') + "]";
}

// "  47%  312 MiB/s  0:07 left": what follows the bar.
std::string Figures(const TProgressScale& scale, const TProgressState& state, double fraction)
{
    const bool finished = state.Total > 0 && state.Done >= state.Total;
    // 100% is kept for the real end: 999 of 1000 steps show 99%.
    const int percent = finished ? 100 : std::min(99, int(fraction * 100));
    // The padding keeps this part five columns wide, so the figures after it don't shift as the
    // percentage grows.
    std::string text = std::string(percent < 10 ? "   " : percent < 100 ? "  " : " ") + std::to_string(percent) + "%";
    // A run that ended early still shows its figures, but needs some time to divide by.
    const bool known = state.Seconds >= SecondsBeforeEstimates || (finished && state.Seconds > 0);
    if (!known || state.Done <= 0) return text;
    const std::string rate = RateText(double(state.Done) * scale.PerStep / state.Seconds, scale.Unit);
    if (!rate.empty()) text += "  " + rate;
    // The time left assumes the average pace so far: 47 of 100 steps in 4.7 s leave 5.3 s, shown
    // as "0:06 left".
    if (finished)
        text += "  in " + ElapsedText(state.Seconds);
    else
        text += "  " + DurationText(state.Seconds * double(state.Total - state.Done) / double(state.Done)) + " left";
    return text;
}

} // namespace

std::string ComposeProgressLine(const TFileInHand& file, const TProgressScale& scale, const TProgressState& state,
                                std::size_t columns)
{
    const double fraction = state.Total > 0 ? std::clamp(double(state.Done) / double(state.Total), 0.0, 1.0) : 0.0;
    const std::string number =
        file.Count > 1 ? std::to_string(file.Number) + "/" + std::to_string(file.Count) + " " : "";
    std::string name = file.Path.empty() ? "" : ShownFileName(file.Path);
    std::string bar = Bar(fraction);
    const std::string figures = Figures(scale, state, fraction);
    const std::string status = StatusWithoutCountdown(state.Status);

    // What the line takes besides the name, with or without the bar.
    const auto others = [&](bool withBar) {
        return ColumnsOf(number) + (name.empty() && number.empty() ? 0 : 1) + (withBar ? ColumnsOf(bar) : 0) +
               ColumnsOf(figures);
    };
    const std::size_t nameColumns = ColumnsOf(name);
    if (nameColumns + others(true) > columns) {
        // Take a name of 40 columns, no number and figures of 5. In 50 columns the bar stays and
        // the name gets 22; in 40 even a name of 16 would not fit beside the bar, so the bar goes
        // and the name gets 34.
        if (std::min(nameColumns, ShortestName) + others(true) > columns) bar.clear();
        const std::size_t room = columns > others(!bar.empty()) ? columns - others(!bar.empty()) : 0;
        name = room >= ShortestNameAtAll ? ShortenToColumns(name, room) : "";
    }
    std::string line = number + name + (name.empty() && number.empty() ? "" : " ") + bar + figures;
    if (!status.empty() && ColumnsOf(line) + 2 + ShortestStatus <= columns)
        line += "  " + CutToColumns(status, columns - ColumnsOf(line) - 2);
    // On a very narrow line the number and figures alone may be too long, so the whole is cut once
    // more.
    return CutToColumns(line, columns);
}
