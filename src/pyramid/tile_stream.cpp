/*
 * Puts the codecs behind two ways of making a tile: StartTileStream() gives an encoder that takes
 * rows as they come and returns the file from Finish(), while EncodeTile() compresses pixels
 * already gathered in one block. TTileEncoderPool keeps to one way for a whole pyramid, as
 * ChooseTileWay() decided.
 */
#include "pyramid/tile_stream.hpp"

#include "codec/jpeg_encoder.hpp"
#include "codec/png_encoder.hpp"
#include "codec/webp_encoder.hpp"

#include <stdexcept>

namespace {

class TJpegTileStream final : public TTileStream {
public:
    TJpegTileStream(std::uint32_t width, std::uint32_t height, int quality) : FEncoder(width, height, quality) {}
    void AddRows(const std::uint8_t* const* rows, std::uint32_t count) override { FEncoder.AddRows(rows, count); }
    std::vector<std::uint8_t> Finish() override { return FEncoder.Finish(); }

private:
    TJpegRowEncoder FEncoder;
};

class TPngTileStream final : public TTileStream {
public:
    // windowBits comes from ChooseTileWay(), which lowers it when many tiles are under way; the 3
    // is the samples of an RGB pixel.
    TPngTileStream(std::uint32_t width, std::uint32_t height, int windowBits)
        : FEncoder(width, height, 3, TPngCompression::Default, windowBits)
    {
    }
    void AddRows(const std::uint8_t* const* rows, std::uint32_t count) override
    {
        for (std::uint32_t i = 0; i < count; ++i) FEncoder.AddRow(rows[i]);
    }
    std::vector<std::uint8_t> Finish() override { return FEncoder.Finish(); }

private:
    TPngRowEncoder FEncoder;
};

} // namespace

std::unique_ptr<TTileStream> StartTileStream(TTileSuffix suffix, int quality, std::uint32_t width,
                                             std::uint32_t height, int pngWindowBits)
{
    switch (suffix) {
    case TTileSuffix::Jpg: return std::make_unique<TJpegTileStream>(width, height, quality);
    case TTileSuffix::Png: return std::make_unique<TPngTileStream>(width, height, pngWindowBits);
    case TTileSuffix::Webp: break;
    }
    // ChooseTileWay() gathers WebP tiles whatever their size, so the pool does not ask for such a
    // stream.
    throw std::invalid_argument("WebP tiles are encoded whole");
}

std::vector<std::uint8_t> EncodeTile(TTileSuffix suffix, int quality, const std::uint8_t* pixels,
                                     std::uint32_t width, std::uint32_t height, std::size_t rowBytes)
{
    switch (suffix) {
    case TTileSuffix::Jpg: {
        std::vector<const std::uint8_t*> rows(height);
        // The JPEG encoder takes one pointer for each row, so the block is pointed into and not
        // copied here.
        for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
        std::vector<std::uint8_t> out;
        EncodeJpeg(rows.data(), width, height, quality, out);
        return out;
    }
    // `quality` has no part here, as PNG is lossless.
    case TTileSuffix::Png: return EncodePng(pixels, width, height, rowBytes, 3);
    case TTileSuffix::Webp: break;
    }
    return EncodeWebp(pixels, width, height, rowBytes, quality);
}
