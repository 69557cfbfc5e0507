#pragma once

#include <cstdint>

// Operations that keep one file open per tile column need many descriptors.
// Both main programs raise the soft limit on open files to the hard limit at
// start; a run checks what it needs against what is left before it creates
// any file.

// Raises the process's soft limit on open files to its hard limit. Failure is
// silent: the run's own check then refuses what does not fit.
void RaiseOpenFileLimit();

// How many files the process may hold open (the soft limit).
std::uint64_t OpenFileLimit();

// How many files the process holds open now.
std::uint64_t OpenFileCount();

// How many more files a run may open for its tiles now: the limit less the
// files open and a reserve for the files a run holds beside its tiles (the
// KRO file or the merged output, a Photoshop tile in progress) and for the
// program itself.
std::uint64_t FilesLeftForTiles();
