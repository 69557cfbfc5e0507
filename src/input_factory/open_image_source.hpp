#pragma once

#include "core/image_source.hpp"

#include <memory>
#include <string>

// Opens the image at `path` as the source of its format, chosen by what the
// file holds: a KRO file by its header, a TIFF or BigTIFF file by its first
// four bytes (TTiffImageSource), a Photoshop file (PSD or PSB) by its
// "8BPS", and Tessaran's own RAW file, which has no header, by its name
// ("NAME_WxH.raw" or a tile's "NAME_WxH_xCyR.raw") and its length (3 or 6
// bytes a pixel: 8 or 16 bits). With `keepAlpha`, a format whose pixels
// have a fourth sample keeps it as alpha.
//
// Refuses, as TOperationError naming the file, a path that names no file
// ("No such file: "PATH""), a folder, and a file of no format Tessaran
// reads, with the header check's message and what it found ("Header error!
// "PATH" does not start with "KRO"", as tessaran-cli says it), a RAW file
// whose length fits neither depth (both lengths said), and a Photoshop file
// the reader refuses (TPsdError). Throws TFileError when the file cannot be
// opened or read.
std::unique_ptr<TImageSource> OpenImageSource(const std::string& path, bool keepAlpha = false);
