#pragma once

#include <cstddef>
#include <string>

// What one step of an operation's progress stands for, so that the line can
// show a rate: the conversion counts the picture's bytes, the tiler and the
// preview rows of pixels. Steps of no known size show no rate.
enum class TProgressUnit { Steps, Bytes, Pixels, Rows };

struct TProgressScale {
    TProgressUnit Unit = TProgressUnit::Steps;
    double PerStep = 1.0;  // bytes, pixels or rows in one step
};

// "312 MiB/s", "84.3 Mpx/s", "950 rows/s": `perSecond` of the unit, with
// two or three significant digits; "" for plain steps.
std::string RateText(double perSecond, TProgressUnit unit);

// "0:07", "12:30", "2:05:00": whole seconds, rounded up so that a run never
// shows "0:00" before it ends.
std::string DurationText(double seconds);

// "0.4 s", "12.5 s", then as DurationText rounded: the time a run took.
std::string ElapsedText(double seconds);

// The status text as the line shows it: an operation's own countdown after
// its "..." ("Converting... (12)") is the window's; the line gives the time
// left instead.
std::string StatusWithoutCountdown(const std::string& status);

// The file's name as the line shows it: the last part of `path`, every byte
// as it is but control characters (which would move the cursor) as "?".
std::string ShownFileName(const std::string& path);

// The number of characters `text` takes on a terminal: its UTF-8 code
// points (a stray byte counts as one).
std::size_t ColumnsOf(const std::string& text);

// `text` cut to at most `columns` characters, never inside a character;
// "…" in the middle stands for what was left out, so the start and the end
// (a file name's extension) stay.
std::string ShortenToColumns(const std::string& text, std::size_t columns);

// `text` cut to at most `columns` characters at its end, "…" standing for
// what was left out.
std::string CutToColumns(const std::string& text, std::size_t columns);
