#pragma once

#include <functional>
#include <string>
#include <vector>

// Converting a PSD tile into RAW samples through ImageMagick's `convert`.
//
// A PSD file holds its composite image first and then its layers; only the
// composite (frame 0) is taken, otherwise the layers would follow it in the
// output. The result has the RAW layout: rows top to bottom, per pixel red,
// green, blue; 8-bit PSDs give 3 bytes per pixel, 16-bit ones 6, each sample
// little-endian like every RAW file of the program.

// The ImageMagick arguments that convert `psdInput` into `rawOutput`. Both
// names must be safe for ImageMagick (see ImageMagickFileName).
std::vector<std::string> PsdToRawArguments(const std::string& psdInput, const std::string& rawOutput);

// Writes a file name so that ImageMagick takes it literally, apart from its
// last part: "./" before a relative name (so no leading "-", "@" or "~" is
// read as anything), "%" doubled (ImageMagick reads "%d" and the like as
// frame numbers). Glob characters ("*", "?", "[", "{") and a trailing "[...]"
// in the last part of a name are still read by ImageMagick, so the last part
// must be plain (see IsPlainFileName).
std::string ImageMagickFileName(const std::string& path);

// True when the last part of `path` holds only letters, digits, "_", "-"
// and "." and does not start with "-": ImageMagick reads such a name as it is.
bool IsPlainFileName(const std::string& path);

// Converts the PSD tile `psdTile` into `rawFile`, a file of the caller's own
// that is overwritten, with the ImageMagick program `convertProgram`.
// `processEvents` is called every 100 ms while it runs. The tile is held with
// a shared lock meanwhile, so a writer that locks it is refused. A tile name
// ImageMagick would not take literally is handed over through a link of the
// merge's own beside it, removed afterwards. Returns "" on success, else why
// the conversion failed. Throws TFileError when the tile cannot be opened or
// the link cannot be made.
std::string ConvertPsdToRaw(const std::string& convertProgram, const std::string& psdTile, const std::string& rawFile,
                            const std::function<void()>& processEvents);
