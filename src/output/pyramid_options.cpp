/*
 * Maps a tile suffix to its fixed text; a value outside the enum throws std::invalid_argument.
 */
#include "output/pyramid_options.hpp"

#include <stdexcept>

const char* SuffixText(TTileSuffix suffix)
{
    switch (suffix) {
    case TTileSuffix::Jpg: return "jpg";
    case TTileSuffix::Png: return "png";
    case TTileSuffix::Webp: return "webp";
    }
    throw std::invalid_argument("SuffixText: unknown suffix");
}
