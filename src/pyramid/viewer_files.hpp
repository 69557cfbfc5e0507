#pragma once

#include "pyramid/viewer_page.hpp"

#include <filesystem>
#include <vector>

// The folder of the viewer's own files (openseadragon.min.js, LICENSE.txt,
// images/*.png) for the running program, the first of these that holds the
// script: the install the program belongs to (its bin folder's
// ../share/tessaran/openseadragon), the build folder the program was built
// in (an openseadragon folder beside it), the data folder of the install
// prefix it was built for. Throws TOperationError naming every place looked
// at when none holds it.
std::filesystem::path ViewerFilesFolder();
// The same for the program at `program` (none when empty).
std::filesystem::path ViewerFilesFolderFor(const std::filesystem::path& program);

// The viewer's files in `folder`, each with its path relative to `folder`:
// "openseadragon.min.js", "LICENSE.txt", then "images/NAME.png" in name
// order. Throws TOperationError (a TFileError for one that cannot be read)
// naming what is missing or unreadable.
std::vector<TPageFile> ReadViewerFiles(const std::filesystem::path& folder);

// ViewerPageFiles with the viewer's files taken from `viewerFolder`.
std::vector<TPageFile> ViewerPageFilesFrom(const TViewerPageSource& source,
                                           const std::filesystem::path& viewerFolder);
