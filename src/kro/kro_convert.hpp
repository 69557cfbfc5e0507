#pragma once

#include "core/block_buffer.hpp"
#include "core/front_end.hpp"
#include "kro/kro_header.hpp"
#include "output/image_output.hpp"
#include "output/output_names.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The KRO file is read in blocks of BlockBufferSize bytes; a full block
// gives 6 MiB of RAW bytes at either sample width.

// The first value of the status line's countdown: width x height div
// 1,048,576 + 2, whatever the sample width.
std::int64_t ConvertCountdownStart(std::uint32_t width, std::uint32_t height);

// Converts the pixel data of the KRO file at `kroPath` (everything after its
// 20-byte header, up to the end of the file, whatever the header says) into
// the RAW file `rawPath`, replacing a file of that name. `header` is the
// accepted header (Bits in host order). The caller owns the two block
// buffers: `inBuf` holds at least BlockBufferSize bytes, `outBuf` at
// least the RAW bytes of a full block.
//
// Per block: ProcessPendingEvents, StopRequested, one read, one write of
// whole pixels (in pieces of 256 KiB, with StopRequested between them: a
// block of a narrow image makes many pyramid tiles), "Converting... (N)" and
// ReportProgress. Ends with
// "Conversion completed". A RAW file that cannot be created ("Write to file
// error!"), a read ("Read file error!"), a write or the final close that
// fails ("Write to file error!", status "Conversion failed"), and the KRO
// file gone or shorter than its header, are thrown as TOperationError with
// the system's reason; no incomplete RAW file stays. A stop request removes
// the incomplete RAW file and throws TOperationStopped. A KRO file shorter
// than its header says still gives a RAW file of the rows it holds, kept,
// but the run ends with TOperationError saying how many rows are missing
// (status "Conversion incomplete: N rows missing").
void ConvertKroToRaw(const std::string& kroPath, const std::string& rawPath, const TKroHeader& header,
                     std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf, TFrontEnd& frontEnd);

// The same conversion into an image saved as `options` say, at `outputPath`:
// ConvertImage (convert/convert_image.hpp) on the file's TKroImageSource.
// A RAW file takes the pixel data as it is; the other formats take exactly
// the header's width x height pixels: more pixel data is left out, less is
// reported as a failure. A RAW file of a KRO file cut short gets its whole
// rows only, as ConvertedImageName names it. With options.Alpha (a TIFF or Photoshop file) the KRO pixel's
// fourth sample is kept as unassociated alpha.
void ConvertKroImage(const std::string& kroPath, const std::string& outputPath, const TImageOutputOptions& options,
                     const TKroHeader& header, std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf,
                     TFrontEnd& frontEnd);
