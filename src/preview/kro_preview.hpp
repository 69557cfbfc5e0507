#pragma once

#include "core/background.hpp"
#include "core/front_end.hpp"
#include "kro/kro_header.hpp"
#include "preview/overview_size.hpp"

#include <cstdint>
#include <string>

// A preview is a PNG of at most this many pixels a side: the picture is
// held in memory while it is encoded (3 bytes a pixel).
constexpr std::uint32_t MaxPreviewSide = 8192;
constexpr std::uint32_t DefaultPreviewSide = 1024;

struct TPreviewJob {
    std::string KroPath;
    std::string PngPath;
    // The accepted header, sizes and bits in host order; without the "KRO"
    // magic (left empty) the file is opened as OpenImageSource finds it.
    TKroHeader Header{};
    std::uint32_t LongSide = DefaultPreviewSide;  // 1 to MaxPreviewSide
    // The tiles to outline, as the tiler would cut them; 0 x 0 for none.
    std::uint32_t GridTileWidth = 0;
    std::uint32_t GridTileHeight = 0;
    // The pixels each tile's file takes of its neighbours (less than the
    // tile's width and height): the sides of the files are drawn too.
    std::uint32_t GridOverlap = 0;
    // The picture's fourth sample is its transparency: the picture is put
    // over the background (TOverBackgroundSource).
    bool Alpha = false;
    TBackground Background;
};

// Writes a PNG overview of the picture (TOverviewSampler), of any kind
// OpenImageSource reads: 8-bit RGB, fitted into LongSide pixels and never
// enlarged, with the tile grid drawn in when asked
// (TTileGridLines, with the overlapping files' sides). Where the file holds a
// smaller copy of the picture that is still at least the PNG's size (a
// pyramidal TIFF's level), the smallest such copy is read instead. Returns
// the size written.
//
// Reports the rows done through `frontEnd`, with the status "Preview of the
// PSB file: 1024 x 512 pixels..." (the kind as the source names it), and
// "Preview completed" at the end. A picture that cannot be read, or that is
// shorter than its header says, and a PNG that cannot be created or written (a folder that takes no
// file, a full disk) are thrown as TOperationError naming the file; a stop
// request throws TOperationStopped. Either way no PNG and no temporary file
// is left, and an earlier file of the PNG's name stays as it was.
TOverviewSize WriteKroPreview(const TPreviewJob& job, TFrontEnd& frontEnd);
