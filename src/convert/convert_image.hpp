#pragma once

#include "core/front_end.hpp"
#include "core/image_source.hpp"
#include "output/image_output.hpp"
#include "pipe/operation_loop.hpp"

#include <cstdint>
#include <span>
#include <string>

// What a conversion says when it is stopped or fails.
const TOperationTexts& ConversionTexts();

// The first value of the status line's countdown: width x height div
// 1,048,576 + 2, whatever the sample width.
std::int64_t ConversionCountdownStart(std::uint64_t width, std::uint64_t height);

// Converts the whole image of `source` into an image saved as `options`
// say, at `outputPath`, reading it in order in blocks of `inBuf` (at least
// BlockBufferSize bytes) turned into RAW bytes in `outBuf` (room for the
// RAW pixels of a full block). A RAW file takes all the pixels the file
// holds; the other formats exactly the image's: more are left out, fewer
// are a failure. A file cut short gives a RAW file of its whole rows, kept,
// and ends with TOperationError saying how many rows are missing (status
// "Conversion incomplete: N rows missing").
//
// Per block: the front end's turn and a stop, one read, the write, then
// "Converting... (N)" counting down from ConversionCountdownStart and the
// progress in bytes of the file's pixels; ends with "Conversion
// completed". Failures and a stop are ConversionTexts'; no incomplete
// output stays. The source is closed before the output is put in place.
void ConvertImage(TImageSource& source, const std::string& outputPath, const TImageOutputOptions& options,
                  std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf, TFrontEnd& frontEnd);

// A rectangle of an image: its top-left pixel and its size in pixels.
struct TImageRect {
    std::uint64_t Left = 0;
    std::uint64_t Top = 0;
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
};

// Whether `rect` holds at least one pixel and lies inside an image of `shape`.
bool RectInsideImage(const TImageRect& rect, const TImageShape& shape);

// Converts the pixels of `rect` (inside the image) of `source` into an
// image saved as `options` say at `outputPath`, reading only the rows it
// covers, as many whole rows at a time as `buffer` (at least one block)
// holds, a row wider than that in pieces. Per group of rows: the front
// end's turn and a stop, "Converting... (rows left)" and the progress in
// rows; ends with "Conversion completed". Failures and a stop are
// ConversionTexts'.
void ConvertRect(TImageSource& source, const std::string& outputPath, const TImageOutputOptions& options,
                 const TImageRect& rect, std::span<std::uint8_t> buffer, TFrontEnd& frontEnd);
