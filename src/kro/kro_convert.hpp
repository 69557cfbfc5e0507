#pragma once

#include "core/block_buffer.hpp"
#include "core/front_end.hpp"
#include "image/image_output.hpp"
#include "kro/kro_header.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The KRO file is read in blocks of BlockBufferSize bytes; a full block
// gives 6 MiB of RAW bytes at either sample width.

enum class TConvertOutcome {
    Completed, // the output file is complete and closed
    Failed,    // reported to the front end; no output file left behind
};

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
// whole pixels, "Converting... (N)" and ReportProgress. Ends with
// "Conversion completed". A RAW file that cannot be created, a read, a
// write or the final close that fails are shown with ShowMessage; then
// nothing claims completion and no incomplete RAW file stays. Errors no one
// expects (the KRO file gone or shorter than its header, a failed close of
// it) are thrown as TFileError, again leaving no RAW file behind. A stop
// request removes the incomplete RAW file and throws TOperationStopped.
TConvertOutcome ConvertKroToRaw(const std::string& kroPath, const std::string& rawPath, const TKroHeader& header,
                                std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf,
                                TFrontEnd& frontEnd);

// The same conversion into an image saved as `options` say, at `outputPath`.
// A RAW file takes the pixel data as it is; the other formats take exactly
// the header's width x height pixels: more pixel data is left out, less is
// reported as a failure.
TConvertOutcome ConvertKroImage(const std::string& kroPath, const std::string& outputPath,
                                const TImageOutputOptions& options, const TKroHeader& header,
                                std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf,
                                TFrontEnd& frontEnd);

// The whole image's file beside the KRO file: "/data/city.kro" of
// 20000 x 15000 pixels gives "/data/city_20000X15000.raw", ".tif", ".psd"
// (".psb" above 30000 pixels a side).
std::string WholeImageName(const std::string& kroPath, std::uint32_t width, std::uint32_t height,
                           TImageFormat format);
