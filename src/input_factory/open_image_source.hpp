#pragma once

#include "core/image_source.hpp"

#include <memory>
#include <string>

// Opens the image at `path` as the source of its format, chosen by what the
// file holds: a TIFF or BigTIFF file by its first four bytes
// (TTiffImageSource), else a KRO file by its header. With `keepAlpha`, a format
// whose pixels have a fourth sample keeps it as alpha.
//
// Refuses, as TOperationError naming the file, a path that names no file
// ("No such file: "PATH""), a folder, and a file of no format Tessaran
// reads, with the header check's message and what it found ("Header error!
// "PATH" does not start with "KRO"", as tessaran-cli says it). Throws
// TFileError when the file cannot be opened or read.
std::unique_ptr<TImageSource> OpenImageSource(const std::string& path, bool keepAlpha = false);
