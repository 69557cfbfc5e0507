#pragma once

#include "pyramid/pyramid_sink.hpp"

#include <memory>
#include <string>

// The files of a pyramid as files in the folder of `mainPath` (the .dzi file
// or the pyramid's folder), put in place by the folder switch of
// core/commit.hpp (TFolderCommit): written in one hidden folder beside
// `mainPath`, then each of its entries ("NAME.dzi", "NAME_files",
// "NAME.html", ...) exchanged with an earlier one of that name, `mainPath`
// last. Only an earlier pyramid's entries are replaced (pyramid_switch.hpp
// recognises them); anything else of those names is refused with a
// TFileError naming it, and left as it was. Throws TFileError naming
// `mainPath` when the hidden folder cannot be made.
std::unique_ptr<TPyramidSink> CreateFolderSink(const std::string& mainPath);
