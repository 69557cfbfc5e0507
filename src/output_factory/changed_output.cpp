/*
 * Looks for earlier files of an output that no longer match what they were stamped with.
 * RefuseChangedOutput gets the list from ChangedEarlierOutput and turns a list with entries into a
 * status line and an exception. It has to run before the output is committed, while the earlier
 * files are still there to inspect.
 */
#include "output_factory/changed_output.hpp"

#include "pyramid/pyramid_sink.hpp"

std::vector<std::string> ChangedEarlierOutput(const std::string& path, const TImageOutputOptions& options,
                                              const TCommitStamp& stamp)
{
    const bool pyramid = IsPyramidFormat(options.Format);
    const TCommitStamp carried = pyramid ? TCommitStamp::Mark() : stamp;
    std::vector<std::string> changed;
    for (const std::string& file : pyramid ? PyramidStampedFiles(path, options) : std::vector<std::string>{path})
        if (InspectEarlierOutput(file, carried) == TEarlierOutput::Changed) changed.push_back(file);
    return changed;
}

void RefuseChangedOutput(const std::string& path, const TImageOutputOptions& options, const TCommitStamp& stamp,
                         const std::string& refusedStatus, TFrontEnd& frontEnd)
{
    // With ReplaceChanged set, the earlier files are not even inspected.
    if (options.ReplaceChanged) return;
    const std::vector<std::string> changed = ChangedEarlierOutput(path, options, stamp);
    if (changed.empty()) return;
    const std::string edited = EditedSinceWrittenText(changed.size(), "file", "files");
    frontEnd.SetStatus(refusedStatus + ": " + edited);
    throw TChangedOutputsError(edited + ": " + FewNamesText(changed) + "; nothing was written", changed);
}
