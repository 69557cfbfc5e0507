#pragma once

#include "cli/progress_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// The file a command is working on, of those it was given.
struct TFileInHand {
    std::string Path;       // "" when the operation has no one input (a merge)
    std::size_t Number = 1;  // from 1
    std::size_t Count = 1;
};

// Where the operation stands, as the line shows it.
struct TProgressState {
    std::int64_t Done = 0;
    std::int64_t Total = 0;
    double Seconds = 0;  // since the file was begun
    std::string Status;  // the operation's status text
};

// The rate and time left need this much time behind them, or they would
// jump about with the first blocks.
constexpr double SecondsBeforeEstimates = 0.25;

// One progress line of at most `columns` characters:
// "2/5 scan.tif [#########.........]  47%  312 MiB/s  0:07 left  Converting..."
// (the number only when several files were given). The rate and time left
// come once SecondsBeforeEstimates have passed; at the end the time taken
// stands where the time left was ("in 4.2 s"). What does not fit goes: the
// status first, then the middle of the name, then the bar.
std::string ComposeProgressLine(const TFileInHand& file, const TProgressScale& scale, const TProgressState& state,
                                std::size_t columns);
