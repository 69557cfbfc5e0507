#pragma once

#include "recording_front_end.hpp"
#include "tiles/tiler.hpp"

#include <string>
#include <vector>

// What a tiling gave, as a front end sees it: whether it ran to its end,
// the tiles it left (all of them, or those a failure kept) and the grid;
// a failure's message is in frontEnd.Messages.
struct TTiling {
    bool Completed = false;
    std::vector<std::string> Files;
    TTileGrid Grid;

    bool Succeeded() const { return Completed; }
};

inline TTiling RunTiling(const TTileJob& job, TRecordingFrontEnd& frontEnd)
{
    TTiling tiling;
    try {
        const TTileResult result = SplitIntoTiles(job, frontEnd);
        tiling.Completed = true;
        tiling.Files = result.Files;
        tiling.Grid = result.Grid;
    } catch (const TOperationError& failure) {
        frontEnd.ShowMessage(failure.what());
        tiling.Files = failure.Kept;
    }
    return tiling;
}
