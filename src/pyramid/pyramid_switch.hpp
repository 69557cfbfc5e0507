#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// How a pyramid of several entries side by side (NAME.dzi, NAME_files/,
// NAME.html, NAME_viewer/, or NAME/ for IIIF and Zoomify) replaces an
// earlier one whole. The new entries are written in one hidden folder;
// under the output's lock (TOutputLock) each entry of that name already
// there is checked to be a pyramid's (RefusedEntry), the hidden folder's
// data is flushed when something is replaced, and a record of the switch
// (".switch": each entry with the inode of its new version) is written in
// the hidden folder before the entries are exchanged one by one. A run
// killed between two exchanges leaves that record in its hidden folder; the
// next run of the same output completes the switch from it
// (CompleteRecordedSwitch) before it removes the folder, which then holds
// the earlier entries. A reader thus finds the old pyramid or the new one
// whole, except between a kill and the next run.

// What a new pyramid writes, for recognising an earlier one of its names:
// the first line of each top-level file, and the shapes of the paths in
// each top-level folder (digits as '#', tile suffixes alike).
struct TPyramidEntries {
    std::map<std::string, std::string> FileFirstLines;
    std::map<std::string, std::set<std::string>> FolderShapes;

    // Notes one file of the pyramid, `relativePath` as the sink takes it.
    void Add(const std::string& relativePath, const std::string& firstLine);
};

// The first of `entries` in `folder` ("" or ending in '/') that is there
// but is not what an earlier run of this pyramid wrote: a file where a
// folder goes or the other way round, a link, a file whose first line is
// not the pyramid's, a folder holding anything a pyramid's folder does not
// (another file, a link). "" when none is.
std::string RefusedEntry(const std::string& folder, const std::vector<std::string>& entries,
                         const TPyramidEntries& shapes);

// Moves `entries` from the hidden folder open as `hidden` into `folder`
// in that order, each exchanged in one step with an entry of its name (or
// renamed when there is none), after recording the switch; `flush` syncs
// the data and the record to the disk first and the folder after. When a
// move fails, those made are undone and false is returned with errno set;
// the record is removed either way.
bool SwitchEntries(int hidden, const std::string& folder, const std::vector<std::string>& entries, bool flush);

// Completes the switch that a killed run recorded in its hidden folder
// `hidden`, if it did. Never throws.
void CompleteRecordedSwitch(int hidden, const std::string& folder) noexcept;
