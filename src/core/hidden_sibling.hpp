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

// MakeHiddenSibling for a writer that holds what it makes until it is done:
// `make(path)` creates it exclusively (a file, a folder) and returns a
// descriptor open on it, or -1 with errno set. The descriptor gets an
// exclusive lock (flock), which tells RemoveLeftoverSiblings in other runs
// that it is in use; one that such a run removed before the lock was taken
// is closed and another name tried. Returns the name made, its descriptor in
// `fd` (the caller closes it, which lets the lock go). Where the file system
// has no locks the name is kept unlocked: no run removes it either.
std::string MakeHeldHiddenSibling(const std::string& finalPath, const char* what,
                                  const std::function<int(const std::string& path)>& make, int& fd);

// MakeHeldHiddenSibling for a folder (0777 before the umask), `fd` open on
// it (O_RDONLY | O_DIRECTORY) and locked.
std::string MakeHeldHiddenFolder(const std::string& finalPath, const char* what, int& fd);

// Removes what earlier runs of `finalPath` left when they were killed
// outright: hidden siblings of that shape which no running writer holds
// (see MakeHeldHiddenSibling), a file or a folder with everything in it.
// A leftover folder in which a killed run recorded a switch of entries has
// that switch completed first (commit_switch.hpp). The folder of
// `finalPath` is read once per process: a leftover that appears later
// waits for the next run. Never throws; what cannot be removed stays.
void RemoveLeftoverSiblings(const std::string& finalPath) noexcept;

// Removes the hidden folder `path`, open as `fd` (which stays open: the
// caller closes it, letting its lock go): everything in it through
// descriptors, without leaving it (a link is removed, never followed, and
// no other file system is entered), then the folder itself if `path` still
// names it. Never throws; what cannot be removed stays.
void RemoveHiddenFolder(const std::string& path, int fd) noexcept;
