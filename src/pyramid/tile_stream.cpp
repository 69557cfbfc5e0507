#include "pyramid/tile_stream.hpp"

#include "codec/jpeg_encoder.hpp"
#include "codec/png_encoder.hpp"
#include "codec/webp_encoder.hpp"

#include <algorithm>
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

class TGatheredTileStream final : public TTileStream {
public:
    TGatheredTileStream(TTileSuffix suffix, int quality, std::uint32_t width, std::uint32_t height)
        : FSuffix(suffix), FQuality(quality), FWidth(width), FHeight(height)
    {
        FPixels.reserve(std::size_t(width) * 3 * height);
    }

    void AddRows(const std::uint8_t* const* rows, std::uint32_t count) override
    {
        const std::size_t rowBytes = std::size_t(FWidth) * 3;
        if (FPixels.size() + count * rowBytes > rowBytes * FHeight)
            throw std::runtime_error("more rows than the tile has");
        for (std::uint32_t i = 0; i < count; ++i) FPixels.insert(FPixels.end(), rows[i], rows[i] + rowBytes);
    }

    std::vector<std::uint8_t> Finish() override
    {
        const std::size_t rowBytes = std::size_t(FWidth) * 3;
        if (FPixels.size() != rowBytes * FHeight) throw std::runtime_error("rows of the tile are missing");
        if (FSuffix == TTileSuffix::Webp) return EncodeWebp(FPixels.data(), FWidth, FHeight, rowBytes, FQuality);
        return EncodePng(FPixels.data(), FWidth, FHeight, rowBytes, 3);
    }

private:
    TTileSuffix FSuffix;
    int FQuality;
    std::uint32_t FWidth, FHeight;
    std::vector<std::uint8_t> FPixels;
};

} // namespace

std::unique_ptr<TTileStream> StartTileStream(TTileSuffix suffix, int quality, std::uint32_t width,
                                             std::uint32_t height)
{
    if (suffix == TTileSuffix::Jpg) return std::make_unique<TJpegTileStream>(width, height, quality);
    return std::make_unique<TGatheredTileStream>(suffix, quality, width, height);
}
