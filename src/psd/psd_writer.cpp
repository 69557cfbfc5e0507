#include "psd/psd_writer.hpp"

#include "core/big_endian.hpp"
#include "core/block_buffer.hpp"
#include "psd/packbits.hpp"
#include "psd/psd_alpha_planes.hpp"
#include "psd/psd_channels.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint32_t Channels = RawChannels;
constexpr std::uint16_t RgbMode = 3;
constexpr std::uint16_t RawCompression = 0;
constexpr std::uint16_t RleCompression = 1;

// The RLE writer reads its source in blocks of at most this many bytes (at
// least one row): a block stays in the processor's cache while its rows are
// packed, and memory does not grow with the image.
constexpr std::size_t SourceBlockBytes = 512 * 1024;
// Up to this many RAW bytes, the image is read once and its packed channels
// are held until the end; beyond, it is read once per channel.
constexpr std::uint64_t OnePassBytes = 8 * 1024 * 1024;

// The program's name in the version-info resource, as writer and reader.
constexpr char16_t ProgramName[] = u"Tessaran";

std::size_t RawRowBytes(const TImageShape& image) { return std::size_t(image.RowBytes()); }
std::size_t PlaneRowBytes(const TImageShape& image) { return std::size_t(image.Width * image.SampleBytes()); }

} // namespace

void CheckPsdImage(const TOutputFile& file, const TImageShape& image)
{
    if (image.Bits != 8 && image.Bits != 16)
        throw TFileError("Unable to write file \"" + file.Path() +
                         "\": Photoshop files are written with 8 or 16 bits per sample, not " +
                         std::to_string(image.Bits));
    if (image.Width < 1 || image.Height < 1 || image.Width > PsbMaxSide || image.Height > PsbMaxSide)
        throw TFileError("Unable to write file \"" + file.Path() + "\": a Photoshop file is 1 to " +
                         std::to_string(PsbMaxSide) + " pixels each way, not " + std::to_string(image.Width) +
                         " x " + std::to_string(image.Height));
}

namespace {

// Bytes in the order of the file, numbers big-endian.
class TBytes {
public:
    void Number(std::uint64_t value, std::size_t count)
    {
        const std::size_t at = FBytes.size();
        FBytes.resize(at + count);
        StoreBigEndian(FBytes.data() + at, value, count);
    }
    void Text(const char* text)
    {
        while (*text != '\0') FBytes.push_back(static_cast<std::uint8_t>(*text++));
    }
    // Photoshop's Unicode string: the count of UTF-16 units, then the units.
    void Unicode(const char16_t* text)
    {
        const std::u16string units(text);
        Number(units.size(), 4);
        for (const char16_t unit : units) Number(unit, 2);
    }
    void Bytes(const std::vector<std::uint8_t>& bytes) { FBytes.insert(FBytes.end(), bytes.begin(), bytes.end()); }
    void Append(const TBytes& other) { FBytes.insert(FBytes.end(), other.FBytes.begin(), other.FBytes.end()); }
    void PadToEven()
    {
        if (FBytes.size() % 2 != 0) FBytes.push_back(0);
    }
    std::size_t Size() const { return FBytes.size(); }
    const std::uint8_t* Data() const { return FBytes.data(); }

private:
    std::vector<std::uint8_t> FBytes;
};

// One image resource block: signature, id, an empty name, the data's size
// and the data, padded to an even length.
void AddResource(TBytes& resources, std::uint16_t id, const TBytes& data)
{
    resources.Text("8BIM");
    resources.Number(id, 2);
    resources.Number(0, 2);  // empty Pascal name, padded to two bytes
    resources.Number(data.Size(), 4);
    resources.Append(data);
    resources.PadToEven();
}

TBytes ImageResources(const TIccProfile* profile)
{
    TBytes resources;

    // 72 pixels per inch both ways (16.16 fixed point), shown in inches.
    constexpr std::uint32_t Ppi72 = 72u << 16;
    constexpr std::uint16_t PixelsPerInch = 1;
    constexpr std::uint16_t Inches = 1;
    TBytes resolution;
    for (int direction = 0; direction < 2; ++direction) {
        resolution.Number(Ppi72, 4);
        resolution.Number(PixelsPerInch, 2);
        resolution.Number(Inches, 2);
    }
    AddResource(resources, 0x03ED, resolution);

    // Version info: the merged image is the real picture, so readers take
    // it as it is.
    TBytes version;
    version.Number(1, 4);  // version of the resource
    version.Number(1, 1);  // has real merged data
    version.Unicode(ProgramName);
    version.Unicode(ProgramName);
    version.Number(1, 4);  // file version
    AddResource(resources, 0x0421, version);

    // The colour profile the pixels are in, as it is.
    if (profile != nullptr) {
        TBytes icc;
        icc.Bytes(profile->Bytes);
        AddResource(resources, 0x040F, icc);
    }
    return resources;
}

// The sizes in a transparent picture's layer section: the layer's four
// channels (transparency, red, green, blue) follow its record, each its
// compression and its plane; then the layer info's padding, the empty
// global layer mask and the merged image's compression.
struct TPsdLayerPlaces {
    std::uint64_t ChannelBytes = 0;  // a channel's compression and plane
    std::uint64_t InfoBytes = 0;     // the layer info after its length, padded even
    std::uint64_t SectionBytes = 0;  // the layer and mask section after its length
};

constexpr std::size_t LayerRecordBytes(bool large)
{
    return 2 + 16 + 2 + 4 * (2 + (large ? 8 : 4)) + 12 + 4 + 16;
}

TPsdLayerPlaces LayerPlaces(const TImageShape& image)
{
    const bool large = IsLargeDocument(image);
    TPsdLayerPlaces places;
    places.ChannelBytes = 2 + image.Width * image.SampleBytes() * image.Height;
    const std::uint64_t info = LayerRecordBytes(large) + 4 * places.ChannelBytes;
    places.InfoBytes = info + info % 2;
    places.SectionBytes = (large ? 8 : 4) + places.InfoBytes + 4;
    return places;
}

// Everything before the pixels: header, colour mode data, image resources,
// the layer and mask section, and the merged image's compression; for a
// transparent picture, everything before its layer's pixels.
TBytes Prologue(const TImageShape& image, std::uint16_t compression, const TIccProfile* profile)
{
    const bool large = IsLargeDocument(image);
    TBytes bytes;
    bytes.Text("8BPS");
    bytes.Number(large ? 2 : 1, 2);
    bytes.Number(0, 6);  // reserved
    bytes.Number(image.Channels, 2);
    bytes.Number(image.Height, 4);
    bytes.Number(image.Width, 4);
    bytes.Number(image.Bits, 2);
    bytes.Number(RgbMode, 2);
    bytes.Number(0, 4);  // no colour mode data
    const TBytes resources = ImageResources(profile);
    bytes.Number(resources.Size(), 4);
    bytes.Append(resources);
    if (image.Channels == Channels) {
        bytes.Number(0, large ? 8 : 4);  // no layers: an empty layer and mask section
        bytes.Number(compression, 2);
        return bytes;
    }
    // A transparent picture: one layer of it with its transparency, as
    // editors open a transparent document, whose channels' pixels follow
    // (TPsdLayerPlaces); the count is negative, which says that the merged
    // image's fourth channel is its transparency too.
    const TPsdLayerPlaces places = LayerPlaces(image);
    bytes.Number(places.SectionBytes, large ? 8 : 4);
    bytes.Number(places.InfoBytes, large ? 8 : 4);
    bytes.Number(std::uint16_t(-1), 2);  // one layer, the merged image's transparency in its fourth channel
    bytes.Number(0, 4);                  // top, left, bottom, right
    bytes.Number(0, 4);
    bytes.Number(image.Height, 4);
    bytes.Number(image.Width, 4);
    bytes.Number(4, 2);  // channels: transparency, red, green, blue
    for (const std::int16_t id : {-1, 0, 1, 2}) {
        bytes.Number(std::uint16_t(id), 2);
        bytes.Number(places.ChannelBytes, large ? 8 : 4);
    }
    bytes.Text("8BIMnorm");
    bytes.Number(255, 1);  // opacity
    bytes.Number(0, 1);    // clipping: base
    bytes.Number(0, 1);    // flags: visible
    bytes.Number(0, 1);    // filler
    bytes.Number(16, 4);   // extra data: no mask, no blending ranges, the name
    bytes.Number(0, 4);
    bytes.Number(0, 4);
    bytes.Number(7, 1);    // "Layer 1", padded to 4 bytes with its length byte
    bytes.Text("Layer 1");
    return bytes;
}

} // namespace

std::vector<std::uint8_t> PsdPrologue(const TImageShape& image, bool rle, const TIccProfile* profile)
{
    const TBytes bytes = Prologue(image, rle ? RleCompression : RawCompression, profile);
    return {bytes.Data(), bytes.Data() + bytes.Size()};
}

// ------------------------------------------------------------- TPsdRowWriter

TPsdRowWriter::TPsdRowWriter(TOutputFile& file, const TImageShape& image, const TIccProfile* profile)
    : FFile(file), FImage(image)
{
    CheckPsdImage(file, image);
    const TBytes prologue = Prologue(image, RawCompression, profile);
    FFile.WriteAt(0, prologue.Data(), prologue.Size());
    FPixelsStart = prologue.Size();
    if (image.Channels == Channels) return;
    // The layer's channels, each its compression before its plane; then
    // the layer info's padding, the empty global layer mask and the merged
    // image's compression.
    const TPsdLayerPlaces places = LayerPlaces(image);
    FLayerStart = prologue.Size();
    FLayerChannelBytes = places.ChannelBytes;
    const std::uint8_t raw[2] = {0, 0};
    for (std::uint64_t channel = 0; channel < 4; ++channel)
        FFile.WriteAt(FLayerStart + channel * places.ChannelBytes, raw, 2);
    const std::uint64_t layerEnd = FLayerStart + 4 * places.ChannelBytes;
    const std::uint64_t infoEnd = prologue.Size() - LayerRecordBytes(IsLargeDocument(image)) + places.InfoBytes;
    const std::uint8_t tail[8] = {};
    // Padding (when any), the global layer mask's length, the compression.
    FFile.WriteAt(layerEnd, tail, std::size_t(infoEnd - layerEnd) + 4 + 2);
    FPixelsStart = infoEnd + 4 + 2;
}

void TPsdRowWriter::WriteRows(const std::uint8_t* raw, std::uint32_t rows)
{
    if (rows > FImage.Height - FRowsDone)
        throw std::invalid_argument("More rows than the Photoshop image's " + std::to_string(FImage.Height));
    const std::size_t rawRowBytes = RawRowBytes(FImage);
    const std::size_t planeRowBytes = PlaneRowBytes(FImage);
    const std::uint64_t planeBytes = std::uint64_t{planeRowBytes} * FImage.Height;
    if (FImage.Channels == Channels + 1) {
        // RGBA: the layer's four channels of all rows at once, its colour as
        // it is (layer channels in the order transparency, red, green,
        // blue), then the merged image's, its colour matted over white as
        // Photoshop stores a transparent picture.
        const std::size_t blockBytes = std::size_t{rows} * planeRowBytes;
        FPlane.resize(4 * blockBytes);
        const std::uint64_t rowsBefore = std::uint64_t{FRowsDone} * planeRowBytes;
        for (const bool matted : {false, true}) {
            for (std::uint32_t row = 0; row < rows; ++row) {
                std::uint8_t* const planes[4] = {FPlane.data() + row * planeRowBytes,
                                                 FPlane.data() + blockBytes + row * planeRowBytes,
                                                 FPlane.data() + 2 * blockBytes + row * planeRowBytes,
                                                 FPlane.data() + 3 * blockBytes + row * planeRowBytes};
                ExtractRgbaPlanes(raw + row * rawRowBytes, FImage.Width, FImage.Bits, matted, planes);
            }
            for (std::uint32_t channel = 0; channel < 4; ++channel) {
                const std::uint64_t at =
                    matted ? FPixelsStart + channel * planeBytes
                           : FLayerStart + ((channel + 1) % 4) * FLayerChannelBytes + 2;  // alpha first
                FFile.WriteAt(at + rowsBefore, FPlane.data() + channel * blockBytes, blockBytes);
            }
        }
        FRowsDone += rows;
        return;
    }
    FPlane.resize(rows * planeRowBytes);
    for (std::uint32_t channel = 0; channel < Channels; ++channel) {
        for (std::uint32_t row = 0; row < rows; ++row)
            ExtractChannel(raw + row * rawRowBytes, FImage.Width, FImage.Bits, channel,
                           FPlane.data() + row * planeRowBytes);
        FFile.WriteAt(FPixelsStart + channel * planeBytes + std::uint64_t{FRowsDone} * planeRowBytes, FPlane.data(),
                      FPlane.size());
    }
    FRowsDone += rows;
}

void TPsdRowWriter::Finish()
{
    if (FRowsDone != FImage.Height)
        throw TFileError("Unable to finish file \"" + FFile.Path() + "\": only " + std::to_string(FRowsDone) +
                         " of its " + std::to_string(FImage.Height) + " rows were written");
}

// ------------------------------------------------------------------ RLE

std::size_t PsdRowCountBytes(const TImageShape& image) { return IsLargeDocument(image) ? 4 : 2; }

void TPsdRleWriter::Write(TOutputFile& file, const TImageShape& image, const TPsdRowSource& readRows,
                          const std::function<void()>& betweenRows, const TIccProfile* profile)
{
    CheckPsdImage(file, image);
    if (image.Channels != Channels) throw std::invalid_argument("TPsdRleWriter: RGB images only");
    const auto height = std::uint32_t(image.Height);  // checked above
    const TBytes prologue = Prologue(image, RleCompression, profile);
    file.WriteAt(0, prologue.Data(), prologue.Size());

    // The table of packed row sizes, all rows of red, then of green, then of
    // blue; then the packed rows in the same order.
    const std::uint64_t tableStart = prologue.Size();
    const auto tableAt = [&](std::uint32_t channel, std::uint32_t row) {
        return tableStart + (std::uint64_t{channel} * height + row) * PsdRowCountBytes(image);
    };
    std::uint64_t next = tableAt(Channels, 0);

    const std::size_t rawRowBytes = RawRowBytes(image);
    const std::size_t planeRowBytes = PlaneRowBytes(image);
    const std::uint32_t blockRows =
        std::uint32_t(std::clamp<std::size_t>(SourceBlockBytes / rawRowBytes, 1, height));
    // A small image is read once, each row packed for all three channels
    // while it is at hand, and the packed channels written at the end; a
    // large one is read once per channel, and each block of packed rows is
    // written at once.
    const bool onePass = std::uint64_t{rawRowBytes} * height <= OnePassBytes;
    const std::uint32_t channelsPerPass = onePass ? Channels : 1;
    const std::uint32_t rowsHeld = onePass ? height : blockRows;

    ShareOutBuffer(blockRows * rawRowBytes, planeRowBytes, channelsPerPass, rowsHeld, PsdRowCountBytes(image));

    for (std::uint32_t firstChannel = 0; firstChannel < Channels; firstChannel += channelsPerPass) {
        for (std::uint32_t first = 0; first < height; first += blockRows) {
            betweenRows();
            const std::uint32_t rows = std::min(blockRows, height - first);
            readRows(first, rows, FRaw);
            PackRows(image, rows, firstChannel, channelsPerPass);
            if (!onePass) WritePacked(file, FPacked[0], next, tableAt(firstChannel, first));
        }
        if (onePass)
            for (std::uint32_t channel = 0; channel < Channels; ++channel)
                WritePacked(file, FPacked[channel], next, tableAt(channel, 0));
    }
}

// One block buffer for the source rows, one row of each channel and the
// packed rows: it only grows, is not zeroed (every byte is written before it
// is read) and takes few page faults.
void TPsdRleWriter::ShareOutBuffer(std::size_t rawBytes, std::size_t planeRowBytes, std::uint32_t channels,
                                   std::uint32_t rowsHeld, std::size_t countBytes)
{
    const std::size_t rowBound = PackBitsBound(planeRowBytes);
    const std::size_t planesBytes = Channels * planeRowBytes;
    const std::size_t needed = rawBytes + planesBytes + channels * rowsHeld * rowBound;
    if (FBufferBytes < needed) {
        FBuffer.reset();
        FBufferBytes = 0;
        FBuffer = AllocateBlockBuffer(needed);
        FBufferBytes = needed;
    }
    FRaw = FBuffer.get();
    FPlanes = FRaw + rawBytes;
    for (std::uint32_t k = 0; k < channels; ++k) {
        TPackedRows& packed = FPacked[k];
        packed.Rows = FPlanes + planesBytes + k * rowsHeld * rowBound;
        packed.RowBytes = 0;
        packed.Counts.resize(std::size_t{rowsHeld} * countBytes);
        packed.CountsUsed = 0;
    }
}

void TPsdRleWriter::PackRows(const TImageShape& image, std::uint32_t rows, std::uint32_t firstChannel,
                             std::uint32_t count)
{
    const std::size_t rawRowBytes = RawRowBytes(image);
    const std::size_t planeRowBytes = PlaneRowBytes(image);
    const std::size_t countBytes = PsdRowCountBytes(image);
    std::uint8_t* const planes[Channels] = {FPlanes, FPlanes + planeRowBytes, FPlanes + 2 * planeRowBytes};
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint8_t* raw = FRaw + row * rawRowBytes;
        if (count == Channels)
            ExtractChannels(raw, image.Width, image.Bits, planes);
        else
            ExtractChannel(raw, image.Width, image.Bits, firstChannel, planes[0]);
        for (std::uint32_t k = 0; k < count; ++k) {
            TPackedRows& packed = FPacked[k];
            // A PSD row of 30000 16-bit samples packs into at most 60469
            // bytes, so its two-byte count always holds it.
            const std::size_t size =
                PackBitsEncode(std::span(planes[k], planeRowBytes), packed.Rows + packed.RowBytes);
            packed.RowBytes += size;
            StoreBigEndian(packed.Counts.data() + packed.CountsUsed, size, countBytes);
            packed.CountsUsed += countBytes;
        }
    }
}

void TPsdRleWriter::WritePacked(TOutputFile& file, TPackedRows& packed, std::uint64_t& next, std::uint64_t tableAt)
{
    file.WriteAt(next, packed.Rows, packed.RowBytes);
    next += packed.RowBytes;
    file.WriteAt(tableAt, packed.Counts.data(), packed.CountsUsed);
    packed.RowBytes = 0;
    packed.CountsUsed = 0;
}
