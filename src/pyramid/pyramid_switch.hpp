#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// How a pyramid recognises its own entries (NAME.dzi, NAME_files/,
// NAME.html, NAME_viewer/, or NAME/ for IIIF and Zoomify) from an earlier
// run, so that the folder switch (core/commit.hpp) replaces those and
// refuses anything else of their names.

// What a new pyramid writes, for recognising an earlier one of its names:
// the first line of each top-level file, and the shapes of the paths in
// each top-level folder (digits as '#', tile suffixes alike).
struct TPyramidEntries {
    std::map<std::string, std::string> FileFirstLines;
    std::map<std::string, std::set<std::string>> FolderShapes;

    // Notes one file of the pyramid, `relativePath` as the sink takes it.
    void Add(const std::string& relativePath, const std::string& firstLine);
};

// Whether `path`, there under the name of the pyramid's `entry`, is what an
// earlier run of this pyramid wrote: a file whose first line is the
// pyramid's, or a folder holding nothing but files of a pyramid's shapes
// (no link, no other file). A file where a folder goes, or the other way
// round, or a link, is not.
bool IsEarlierPyramidEntry(const std::string& path, const std::string& entry, const TPyramidEntries& shapes);

// The first of `entries` in `folder` ("" or ending in '/') that is there
// but is not what an earlier run of this pyramid wrote
// (IsEarlierPyramidEntry). "" when none is.
std::string RefusedEntry(const std::string& folder, const std::vector<std::string>& entries,
                         const TPyramidEntries& shapes);
