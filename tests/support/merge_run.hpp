#pragma once

#include "merge/merge_tiles.hpp"
#include "recording_front_end.hpp"

#include <string>

// What a merge gave, as a front end sees it: the merged file's path once it
// completed; after a failure, its message is in frontEnd.Messages.
struct TMergeOutcome {
    bool Completed = false;
    std::string OutputPath;
};

inline TMergeOutcome RunMerge(const TMergeRequest& request, TRecordingFrontEnd& frontEnd)
{
    TMergeOutcome outcome;
    outcome.Completed = RunOperation(frontEnd, [&] { outcome.OutputPath = MergeTiles(request, frontEnd); });
    return outcome;
}
