#include "psd/psd_merged_image.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARAN_SHUFFLE_PATH 1
#endif

namespace {
constexpr std::size_t MergedImageBufferBytes = 128 * 1024;
}

std::vector<TPsdChannelPlace> MergedImagePlaces(TPsdSource& source, const TPsdHeader& header)
{
    TPsdCursor cursor(source, header.MergedImageStart, source.Size(), 4096);
    const std::uint16_t compression = cursor.U16();
    if (compression == 2 || compression == 3)
        throw TPsdError("\"" + source.Name() +
                        "\" stores its merged image with ZIP compression, which Tessaran does not read: "
                        "save it with RLE compression");
    if (compression > 3)
        throw TPsdError("\"" + source.Name() + "\" stores its merged image with an unknown compression (" +
                        std::to_string(compression) + ")");

    TPsdChannelPlace place;
    place.Compression = TPsdCompression(compression);
    place.Rows = header.Height;
    place.RowBytes = std::size_t(header.Width) * header.BytesPerSample();
    place.BytesPerSample = header.BytesPerSample();
    place.CountBytes = header.LargeDocument ? 4 : 2;
    const std::uint64_t start = cursor.Position();
    const std::uint64_t countsPerChannel = std::uint64_t(header.Height) * place.CountBytes;
    std::uint64_t data = start;
    if (place.Compression == TPsdCompression::Rle) data += countsPerChannel * header.Channels;
    if (data > source.Size()) source.Corrupt("the merged image's row table runs past the end");

    std::vector<TPsdChannelPlace> places;
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
        place.CountsStart = start + countsPerChannel * channel;
        place.DataStart = data;
        std::uint64_t size = std::uint64_t(place.Rows) * place.RowBytes;
        if (place.Compression == TPsdCompression::Rle) {
            // The channel's size: the sum of its row counts.
            TPsdCursor counts(source, place.CountsStart, place.CountsStart + countsPerChannel, 16 * 1024);
            size = 0;
            for (std::uint32_t row = 0; row < place.Rows; ++row) size += counts.BigEndian(place.CountBytes);
        }
        if (size > source.Size() - data) source.Corrupt("the merged image runs past the end");
        place.DataEnd = data + size;
        places.push_back(place);
        data += size;
    }
    return places;
}

TPsdMergedRows::TPsdMergedRows(TPsdSource& source, const TPsdHeader& header)
    : FBytesPerSample(header.BytesPerSample()), FWidth(header.Width),
      FRows(3 * std::size_t(header.Width) * header.BytesPerSample())
{
    // Few channels, read end to end: large buffers keep the reads few.
    for (const TPsdChannelPlace& place : MergedImagePlaces(source, header))
        FChannels.emplace_back(source, place, MergedImageBufferBytes);
}

namespace {

void InterleaveRowsPlain(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                         std::size_t width, std::uint32_t bytesPerSample, std::uint8_t* raw)
{
    if (bytesPerSample == 1) {
        for (std::size_t x = 0; x < width; ++x, raw += 3) {
            raw[0] = red[x];
            raw[1] = green[x];
            raw[2] = blue[x];
        }
        return;
    }
    for (std::size_t x = 0; x < 2 * width; x += 2, raw += 6) {
        raw[0] = red[x + 1];
        raw[1] = red[x];
        raw[2] = green[x + 1];
        raw[3] = green[x];
        raw[4] = blue[x + 1];
        raw[5] = blue[x];
    }
}

#ifdef TESSARAN_SHUFFLE_PATH
// The plain loop places one byte per step; here 16 bytes of each channel
// become 48 RAW bytes with nine byte shuffles. Shuffle s (channel s % 3,
// output block s / 3) takes to each output byte the channel byte that
// belongs there, or nothing; 16-bit samples change their byte order on the
// way.
struct TShuffles {
    alignas(16) std::int8_t Order[9][16];
    explicit TShuffles(std::uint32_t bytesPerSample)
    {
        for (int block = 0; block < 3; ++block)
            for (int channel = 0; channel < 3; ++channel)
                for (int j = 0; j < 16; ++j) {
                    const int at = 16 * block + j;  // output byte
                    const int pixel = at / int(3 * bytesPerSample);
                    const int sampleChannel = at % int(3 * bytesPerSample) / int(bytesPerSample);
                    const int source = bytesPerSample == 1 ? pixel : 2 * pixel + 1 - at % 2;
                    Order[3 * block + channel][j] = std::int8_t(sampleChannel == channel ? source : -1);
                }
    }
};

__attribute__((target("ssse3"))) void InterleaveRowsShuffled(const std::uint8_t* red, const std::uint8_t* green,
                                                             const std::uint8_t* blue, std::size_t width,
                                                             std::uint32_t bytesPerSample, std::uint8_t* raw)
{
    static const TShuffles shuffles8(1), shuffles16(2);
    const TShuffles& shuffles = bytesPerSample == 1 ? shuffles8 : shuffles16;
    __m128i order[9];
    for (int s = 0; s < 9; ++s) order[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles.Order[s]));
    const std::size_t bytes = width * bytesPerSample;
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16, raw += 48) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + i));
        for (int block = 0; block < 3; ++block) {
            const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, order[3 * block]),
                                                          _mm_shuffle_epi8(g, order[3 * block + 1])),
                                             _mm_shuffle_epi8(b, order[3 * block + 2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + 16 * block), out);
        }
    }
    InterleaveRowsPlain(red + i, green + i, blue + i, (bytes - i) / bytesPerSample, bytesPerSample, raw);
}
#endif

} // namespace

void InterleaveRows(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                    std::uint32_t width, std::uint32_t bytesPerSample, std::uint8_t* raw)
{
#ifdef TESSARAN_SHUFFLE_PATH
    static const bool canShuffle = __builtin_cpu_supports("ssse3");
    if (canShuffle) return InterleaveRowsShuffled(red, green, blue, width, bytesPerSample, raw);
#endif
    InterleaveRowsPlain(red, green, blue, width, bytesPerSample, raw);
}

void TPsdMergedRows::NextRow(std::uint8_t* raw)
{
    const std::size_t rowBytes = std::size_t(FWidth) * FBytesPerSample;
    for (std::uint32_t channel = 0; channel < 3; ++channel) FChannels[channel].NextRow(FRows.data() + channel * rowBytes);
    InterleaveRows(FRows.data(), FRows.data() + rowBytes, FRows.data() + 2 * rowBytes, FWidth, FBytesPerSample, raw);
}
