#pragma once

#include "convert/convert_image.hpp"
#include "core/front_end.hpp"
#include "kro/kro_header.hpp"
#include "output/image_output.hpp"

#include <cstdint>
#include <span>
#include <string>

// A rectangle of a KRO image: its top-left pixel and its size in pixels.
using TKroRegion = TImageRect;

// Whether the region holds at least one pixel and lies inside the image.
bool RegionInsideImage(const TKroRegion& region, const TKroHeader& header);

// Writes the pixels of `region` (inside the image) of the KRO file into an
// image saved as `options` say at `outputPath`, reading only the rows the
// region covers, many rows at a time through `buffer` (at least one block).
// Per group of rows: ProcessPendingEvents, StopRequested, "Converting...
// (rows left)" and ReportProgress; ends with "Conversion completed".
// A file that cannot be read or written, or a KRO file that ends before
// the region does, is thrown as TOperationError naming the file, the output
// removed (status "Conversion failed"); a stop request removes it and
// throws TOperationStopped.
void ConvertKroRegion(const std::string& kroPath, const std::string& outputPath, const TImageOutputOptions& options,
                      const TKroHeader& header, const TKroRegion& region, std::span<std::uint8_t> buffer,
                      TFrontEnd& frontEnd);
