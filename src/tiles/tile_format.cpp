#include "tiles/tile_format.hpp"

#include "psd/psd_limits.hpp"

std::string TileExtension(TTileFormat format, const TImageShape& shape)
{
    return format == TTileFormat::Psd ? PsdExtension(shape) : ".raw";
}
