#pragma once

#include "core/commit_stamp.hpp"
#include "core/front_end.hpp"
#include "output/image_output.hpp"

#include <string>
#include <vector>

// Whether an output about to be written (`path`, as CreateImageOutput takes
// it) would replace one changed since Tessaran wrote it. `stamp` is what a
// RAW, TIFF or Photoshop file of it carries; a pyramid carries Tessaran's
// mark on its own files (PyramidStampedFiles). Returns the changed files
// (an lstat each): none when nothing is there, when what is there still
// holds its stamp, or when it is of another kind (the commit refuses that
// itself).
std::vector<std::string> ChangedEarlierOutput(const std::string& path, const TImageOutputOptions& options,
                                              const TCommitStamp& stamp);

// Throws TChangedOutputsError naming them when ChangedEarlierOutput finds
// changed files and options.ReplaceChanged is not set; nothing was written.
// The status line then says `refusedStatus` ("Conversion refused") and why.
void RefuseChangedOutput(const std::string& path, const TImageOutputOptions& options, const TCommitStamp& stamp,
                         const std::string& refusedStatus, TFrontEnd& frontEnd);
