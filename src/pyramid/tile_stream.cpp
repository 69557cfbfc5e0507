/*
 * Encodes one tile as JPEG, PNG or WebP, either row by row through a TTileStream or from a whole
 * block of pixels. StartTileStream picks the adapter for a streamed format, which then takes
 * AddRows calls from the top row down and gives up its bytes in Finish. EncodeTile does all of
 * that in one call and is the only route for WebP. Both collect their output in a TSpillBytes made
 * on the caller's spill file.
 */
#include "pyramid/tile_stream.hpp"

#include "codec/jpeg_encoder.hpp"
#include "codec/png_encoder.hpp"
#include "codec/webp_encoder.hpp"

#include <stdexcept>

namespace {

class TJpegTileStream final : public TTileStream {
public:
    TJpegTileStream(std::uint32_t width, std::uint32_t height, int quality, TSpillFile* spill,
                    const TIccProfile* profile)
        : FEncoder(width, height, quality, TSpillBytes(spill), profile)
    {
    }
    void AddRows(const std::uint8_t* const* rows, std::uint32_t count) override { FEncoder.AddRows(rows, count); }
    TSpillBytes Finish() override { return FEncoder.Finish(); }

private:
    TJpegRowEncoder FEncoder;
};

class TPngTileStream final : public TTileStream {
public:
    // Takes no quality; the window size comes from the caller because many of these encoders are
    // alive at once and each holds its own window.
    TPngTileStream(std::uint32_t width, std::uint32_t height, int windowBits, TSpillFile* spill, std::uint32_t samples,
                   const TIccProfile* profile)
        : FEncoder(width, height, samples, TPngCompression::Default, windowBits, TSpillBytes(spill), profile)
    {
    }
    void AddRows(const std::uint8_t* const* rows, std::uint32_t count) override
    {
        // The PNG encoder takes single rows, so a run is fed in order, one row at a time.
        for (std::uint32_t i = 0; i < count; ++i) FEncoder.AddRow(rows[i]);
    }
    TSpillBytes Finish() override { return FEncoder.FinishBytes(); }

private:
    TPngRowEncoder FEncoder;
};

} // namespace

std::unique_ptr<TTileStream> StartTileStream(TTileSuffix suffix, int quality, std::uint32_t width,
                                             std::uint32_t height, int pngWindowBits, TSpillFile* spill,
                                             std::uint32_t samples, const TIccProfile* profile)
{
    // Checked first because the JPEG encoder is not told the sample count and would get
    // four-sample rows as RGB.
    if (samples != 3 && suffix == TTileSuffix::Jpg) throw std::invalid_argument("JPEG tiles are RGB");
    switch (suffix) {
    case TTileSuffix::Jpg: return std::make_unique<TJpegTileStream>(width, height, quality, spill, profile);
    case TTileSuffix::Png: return std::make_unique<TPngTileStream>(width, height, pngWindowBits, spill, samples, profile);
    case TTileSuffix::Webp: break;
    }
    // Reached for WebP, which ChooseTileWay always gathers, so the pool does not ask for such a
    // stream.
    throw std::invalid_argument("WebP tiles are encoded whole");
}

TSpillBytes EncodeTile(TTileSuffix suffix, int quality, const std::uint8_t* pixels, std::uint32_t width,
                       std::uint32_t height, std::size_t rowBytes, TSpillFile* spill, std::uint32_t samples,
                       const TIccProfile* profile)
{
    if (samples != 3 && suffix == TTileSuffix::Jpg) throw std::invalid_argument("JPEG tiles are RGB");
    switch (suffix) {
    case TTileSuffix::Jpg: {
        // Only pointers are built, the pixels stay where they are: with rowBytes 768, row 2 begins
        // at byte 1536.
        std::vector<const std::uint8_t*> rows(height);
        for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
        return EncodeJpeg(rows.data(), width, height, quality, TSpillBytes(spill), profile);
    }
    case TTileSuffix::Png: {
        // The full 15-bit window is affordable here, as this encoder lives only for this call, one
        // per busy worker instead of one per column. WholeEncodingBytes counts on the same 15.
        TPngRowEncoder encoder(width, height, samples, TPngCompression::Default, 15, TSpillBytes(spill), profile);
        for (std::uint32_t y = 0; y < height; ++y) encoder.AddRow(pixels + y * rowBytes);
        return encoder.FinishBytes();
    }
    case TTileSuffix::Webp: break;
    }
    // libwebp gives one block: it joins the others' bytes at once.
    const std::vector<std::uint8_t> webp = EncodeWebp(pixels, width, height, rowBytes, quality, samples, profile);
    TSpillBytes bytes(spill);
    bytes.Append(webp.data(), webp.size());
    bytes.Seal();
    return bytes;
}
