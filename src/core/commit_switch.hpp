#pragma once

#include <string>
#include <vector>

// How several entries side by side (a pyramid's NAME.dzi, NAME_files/,
// NAME.html, ...) replace earlier ones of their names together. They are
// written in one hidden folder beside them; under the output's lock
// (TOutputLock) the hidden folder's data is flushed when something is
// replaced, and a record of the switch (".switch": each entry with the
// inode of its new version) is written in the hidden folder before the
// entries are exchanged one by one. A run killed between two exchanges
// leaves that record in its hidden folder; the next run of the same output
// completes the switch from it (CompleteRecordedSwitch, called by
// RemoveLeftoverSiblings) before it removes the folder, which then holds
// the earlier entries. A reader thus finds the old entries or the new ones
// whole, except between a kill and the next run.

// Moves `entries` from the hidden folder open as `hidden` into `folder`
// ("" or ending in '/') in that order, each exchanged in one step with an
// entry of its name (or renamed when there is none), after recording the
// switch; `flush` syncs the data and the record to the disk first and the
// folder after. When a move fails, those made are undone and false is
// returned with errno set; the record is removed either way.
bool SwitchEntries(int hidden, const std::string& folder, const std::vector<std::string>& entries, bool flush);

// Completes the switch that a killed run recorded in its hidden folder
// `hidden`, if it did. Never throws.
void CompleteRecordedSwitch(int hidden, const std::string& folder) noexcept;
