#pragma once

#include <cstdint>
#include <string>

// Outputs that must hold a part of the image in memory while it is written
// (a TIFF strip, a pyramid's tile rows) refuse, before anything is read, an
// image for which that part would crowd out everything else: one output may
// hold at most half of the computer's memory.
std::uint64_t OutputMemoryBudget();

// "" when `needed` bytes fit in that budget, otherwise the end of a message
// that begins with what needs them: "needs 6991 GiB of memory while it is
// written, more than the 12 GiB (half of this computer's) one output may
// hold".
std::string OutputMemoryFault(std::uint64_t needed);
