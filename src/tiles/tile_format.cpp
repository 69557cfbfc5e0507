#include "tiles/tile_format.hpp"

#include "output/output_names.hpp"

std::string TileExtension(TTileFormat format, const TImageShape& shape)
{
    // The names module decides between .psd and .psb: an empty stem leaves
    // the extension alone.
    return format == TTileFormat::Psd ? PsdTileName("", shape) : std::string(".raw");
}
