#pragma once

#include "core/image_shape.hpp"
#include "psd/psd_writer.hpp"

#include <functional>
#include <string>

// Writes the RAW file read from `readPath` (an image of `shape` in the RAW
// layout) as the Photoshop file `psdPath`, RLE-compressed, through
// `writer`, whose buffers serve file after file. `rawName` is the RAW
// file's name for messages (a tile still under its hidden name is read
// from there). `betweenRows` is called between blocks of rows (events,
// stop requests). Throws TFileError naming the file when the RAW file is
// not the size of its image or cannot be read, or the Photoshop file
// cannot be written; the Photoshop file is then not left behind. Whatever
// `betweenRows` throws passes through with the same clean-up.
void ExportRawToPsd(const std::string& readPath, const std::string& rawName, const TImageShape& shape,
                    const std::string& psdPath, TPsdRleWriter& writer, const std::function<void()>& betweenRows);
