#pragma once

#include <functional>
#include <string>

// Makes something under a fresh hidden name beside `finalPath`, in the same
// folder (so one rename puts it in place): ".NAME.XXXXXXXX.part", XXXXXXXX a
// random token. `make(path)` creates it exclusively and returns false with
// errno set when it cannot; a name that is taken (EEXIST) is tried again
// with another token. Returns the name made. Any other failure throws
// TFileError "<what> "<finalPath>": <reason>": the user knows the final
// name, not the hidden one.
std::string MakeHiddenSibling(const std::string& finalPath, const char* what,
                              const std::function<bool(const std::string& path)>& make);

// Removes the hidden files that earlier runs of `finalPath` left when they
// were killed outright: hidden siblings of that shape which no running
// writer holds. A writer holds an exclusive lock (flock) on its hidden file
// from its creation on, and gives the name up when it finds its file
// removed before it got the lock. The folder is read once per process: a
// leftover that appears later waits for the next run. Never throws; what
// cannot be removed stays.
void RemoveLeftoverSiblings(const std::string& finalPath) noexcept;
