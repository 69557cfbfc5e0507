#pragma once

#include "pyramid/pyramid_sink.hpp"

#include <memory>
#include <string>

// The files of a pyramid as files in the folder of `mainPath` (the .dzi file
// or the pyramid's folder). They are written into a hidden folder beside
// `mainPath`; Commit moves each of its entries ("NAME.dzi", "NAME_files",
// "NAME.html", ...) into place, `mainPath` last, each swapped with an
// earlier one of that name in one step, as pyramid_switch.hpp describes:
// only an earlier pyramid's entries are replaced (anything else of those
// names is refused with a TFileError naming it, and left as it was), the
// data is flushed first when something is replaced, and a switch cut short
// by a kill is completed by the next run. Should one move fail, those made
// are undone, so the earlier pyramid stays whole. The hidden folder is
// locked while the sink lives; making a sink first removes the hidden
// folders (and files) that killed runs of `mainPath` left, which no running
// writer holds (RemoveLeftoverSiblings). Throws TFileError naming
// `mainPath` when the hidden folder cannot be made.
std::unique_ptr<TPyramidSink> CreateFolderSink(const std::string& mainPath);
