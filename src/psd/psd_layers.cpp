/*
 * Parses the layer section into layer records and works out where each channel's samples lie,
 * without decoding pixels. ReadPsdLayers finds the layer info, either in its own length-prefixed
 * part or in a tagged block, and passes a cursor over it to ReadLayerInfoBody. That reads all the
 * records first, then walks the channel data behind them in the same order, so records and
 * channels must keep their stored order until both passes are done. Nested parts get cursors of
 * their own, bounded by the stored length, and the outer cursor moves on by that length however
 * much was parsed.
 */
#include "psd/psd_layers.hpp"

#include "psd/psd_unicode.hpp"

#include <array>

namespace {

// Checked before memory is reserved for the records, so a corrupt count is refused early.
constexpr std::size_t MaxLayers = 10000;
constexpr std::size_t MaxLayerChannels = 56;
// 16777216 pixels; heights up to this fit the 32-bit row count that ShapeChannel stores.
constexpr std::int64_t MaxLayerSide = 1 << 24;

// Keys whose length field is 8 bytes in PSB files.
bool HasLongLength(const std::string& key)
{
    static const std::set<std::string> keys = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                               "Alph", "FMsk", "lnk2", "lnk3", "lnkE", "FXid", "FEid",
                                               "FELS", "PxSD", "pths", "extd", "extn", "cinf", "artd"};
    return keys.contains(key);
}

bool IsTaggedBlockSignature(const std::string& signature)
{
    return signature == "8BIM" || signature == "8B64";
}

// Calls `block(key, data)` for each tagged block ("8BIM", key, length, data)
// from the cursor's position to its end. Writers pad the data to 1, 2 or 4
// bytes; the next signature shows which.
template <class TBlock>
void ForEachTaggedBlock(TPsdCursor& cursor, const TPsdHeader& header, TBlock block)
{
    // Twelve bytes are the smallest block: signature, key and a 4-byte length, with no data.
    while (cursor.Remaining() >= 12) {
        if (!IsTaggedBlockSignature(cursor.Key())) {
            cursor.Skip(cursor.Remaining());  // trailing padding or data of no known kind
            return;
        }
        const std::string key = cursor.Key();
        const std::uint64_t length = cursor.BigEndian(header.LargeDocument && HasLongLength(key) ? 8 : 4);
        if (length > cursor.Remaining()) cursor.Source().Corrupt("the block '" + key + "' runs past its end");
        const std::uint64_t start = cursor.Position();
        // The callback may leave data unread: the next block is sought from start + length, not
        // from where this cursor stopped.
        TPsdCursor data(cursor.Source(), start, start + length, 4096);
        block(key, data);
        std::uint64_t next = start + length;
        // With data at 100 and length 5, offsets 105 to 108 are tried in turn; a signature at 108
        // means three bytes of padding. When none is found, next stays 105 and the check at the
        // top of the loop ends the walk.
        for (const std::uint64_t pad : {0, 1, 2, 3}) {
            const std::uint64_t at = start + length + pad;
            if (at + 4 > cursor.End()) break;
            cursor.Seek(at);
            if (IsTaggedBlockSignature(cursor.Key())) {
                next = at;
                break;
            }
        }
        // The probe above has read past the signature, so the cursor must go back for the loop to
        // read it again.
        cursor.Seek(std::min(next, cursor.End()));
    }
    cursor.Skip(cursor.Remaining());
}

// The sides are signed, since a layer may start above or left of the canvas. If either side is
// negative both become zero: 0, 0, -1, 0 has height -1 and comes back as the empty rectangle at 0,
// 0.
TPsdRect ReadRect(TPsdCursor& cursor)
{
    TPsdRect rect;
    rect.Top = cursor.I32();
    rect.Left = cursor.I32();
    rect.Bottom = cursor.I32();
    rect.Right = cursor.I32();
    // Photoshop stores an empty layer (an empty fill layer, say) as top 0,
    // left 0, bottom -1, right 0: a rectangle turned inside out holds nothing.
    if (rect.Width() < 0 || rect.Height() < 0) return {rect.Top, rect.Left, rect.Top, rect.Left};
    if (rect.Width() > MaxLayerSide || rect.Height() > MaxLayerSide)
        cursor.Source().Corrupt("a layer rectangle of " + std::to_string(rect.Width()) + " x " +
                                std::to_string(rect.Height()) + " pixels");
    return rect;
}

// The layer mask data: its rectangle, default colour and flags, then
// (larger records) the "real" mask of layers that also have a vector mask,
// then the display parameters.
std::optional<TPsdLayerMask> ReadMask(TPsdCursor& data)
{
    // Taken before anything is read, because Remaining shrinks. Eighteen bytes are the rectangle
    // (16), the colour and the flags; anything shorter, an empty record included, means no mask.
    const std::uint64_t length = data.Remaining();
    if (length < 18) return std::nullopt;
    TPsdLayerMask mask;
    mask.Rect = ReadRect(data);
    mask.DefaultColour = data.U8();
    const std::uint8_t flags = data.U8();
    mask.Disabled = flags & 2;
    if (length >= 36) data.Skip(18);  // the real flags, colour and rectangle
    // In a 20-byte record nothing is skipped above, so the parameters byte is the nineteenth; in a
    // 36-byte one nothing is left and Feathered stays false.
    if ((flags & 16) && data.Remaining() >= 1) {
        const std::uint8_t parameters = data.U8();
        mask.Feathered = parameters & (1 | 2);  // the user mask's density or feather
    }
    return mask;
}

// Each four bytes hold a black pair and a white pair; 0, 0, 255, 255 is the full range. Empty data
// counts as default.
bool IsDefaultBlendingRange(TPsdCursor& data)
{
    while (data.Remaining() >= 4) {
        const std::uint32_t range = data.U32();
        if (range != 0x0000FFFF && range != 0) return false;  // some writers leave them zero
    }
    return true;
}

// Must run after the record's fixed fields are set, since it overrides the name and, for groups,
// the blend mode. Every key is kept in Keys, including those not interpreted here.
void ReadLayerInfo(const std::string& key, TPsdCursor& data, TPsdLayer& layer)
{
    layer.Keys.insert(key);
    if (key == "luni" && data.Remaining() >= 4) {
        const std::uint32_t units = data.U32();
        const std::string name = Utf8FromUtf16(data, units);
        if (!name.empty()) layer.Name = name;
    } else if (key == "iOpa" && data.Remaining() >= 1) {
        layer.Fill = data.U8();
    } else if ((key == "lsct" || key == "lsdk") && data.Remaining() >= 4) {
        const std::uint32_t type = data.U32();
        if (type == 1) layer.Section = TPsdSection::OpenGroup;
        if (type == 2) layer.Section = TPsdSection::ClosedGroup;
        if (type == 3) layer.Section = TPsdSection::GroupEnd;
        // The first Key call reads the signature, the second the blend mode itself, so their order
        // matters.
        if (data.Remaining() >= 8 && data.Key() == "8BIM") layer.BlendMode = data.Key();
    }
}

TPsdLayer ReadLayerRecord(TPsdCursor& cursor, const TPsdHeader& header)
{
    TPsdLayer layer;
    layer.Rect = ReadRect(cursor);
    const std::uint16_t channels = cursor.U16();
    if (channels > MaxLayerChannels) cursor.Source().Corrupt("a layer of " + std::to_string(channels) + " channels");
    for (std::uint16_t i = 0; i < channels; ++i) {
        TPsdLayerChannel channel;
        channel.Id = cursor.I16();
        // The data start only after the last record, so no offset is known yet; ReadLayerInfoBody
        // turns this length into an end offset.
        channel.Place.DataEnd = cursor.BigEndian(header.LengthBytes());  // its length, for now
        layer.Channels.push_back(channel);
    }
    if (cursor.Key() != "8BIM") cursor.Source().Corrupt("a layer record without its signature");
    layer.BlendMode = cursor.Key();
    layer.Opacity = cursor.U8();
    layer.Clipped = cursor.U8() != 0;
    layer.Hidden = cursor.U8() & 2;
    cursor.Skip(1);

    const std::uint32_t extraLength = cursor.U32();
    if (extraLength > cursor.Remaining()) cursor.Source().Corrupt("a layer record runs past its end");
    TPsdCursor extra(cursor.Source(), cursor.Position(), cursor.Position() + extraLength, 4096);
    // Moves to the next record now, so parsing the extra data cannot disturb where that record
    // begins.
    cursor.Skip(extraLength);

    const std::uint32_t maskLength = extra.U32();
    if (maskLength > extra.Remaining()) extra.Source().Corrupt("layer mask data runs past its end");
    TPsdCursor maskData(extra.Source(), extra.Position(), extra.Position() + maskLength, 64);
    layer.Mask = ReadMask(maskData);
    extra.Skip(maskLength);

    const std::uint32_t rangesLength = extra.U32();
    if (rangesLength > extra.Remaining()) extra.Source().Corrupt("blending ranges run past their end");
    TPsdCursor ranges(extra.Source(), extra.Position(), extra.Position() + rangesLength, 64);
    layer.DefaultBlendingRanges = IsDefaultBlendingRange(ranges);
    extra.Skip(rangesLength);

    const std::uint8_t nameLength = extra.U8();
    std::string name(nameLength, '\0');
    extra.Read(name.data(), nameLength);
    for (char& c : name)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';  // Mac Roman beyond ASCII
    layer.Name = name;
    // The length byte and the name together fill a multiple of four: a 5-byte name takes 6 bytes,
    // padded to 8, so 2 are skipped.
    const std::size_t padded = (nameLength + 1 + 3) / 4 * 4;
    extra.Skip(std::min<std::uint64_t>(padded - nameLength - 1, extra.Remaining()));

    ForEachTaggedBlock(extra, header, [&](const std::string& key, TPsdCursor& data) { ReadLayerInfo(key, data, layer); });
    return layer;
}

// The rows and row size of a channel of `layer`.
void ShapeChannel(TPsdLayerChannel& channel, const TPsdLayer& layer, const TPsdHeader& header)
{
    // Needs the layer's mask already read, because channel -2 is sized by the mask's rectangle
    // rather than the layer's.
    TPsdRect rect = layer.Rect;
    if (channel.Id == -2 && layer.Mask) rect = layer.Mask->Rect;
    if (channel.Id < -2) rect = {};  // a real mask of a vector-masked layer: not read
    channel.Place.Rows = std::uint32_t(rect.Height());
    channel.Place.RowBytes = std::size_t(rect.Width()) * header.BytesPerSample();
    channel.Place.BytesPerSample = header.BytesPerSample();
    channel.Place.CountBytes = header.LargeDocument ? 4 : 2;
}

// The layer count, the records and the channel data after them.
std::vector<TPsdLayer> ReadLayerInfoBody(TPsdCursor& cursor, const TPsdHeader& header, bool* mergedTransparency)
{
    const std::int16_t count = cursor.I16();
    if (mergedTransparency) *mergedTransparency = count < 0;
    // A stored -5 means five layers. Widening before negating keeps -32768 from overflowing.
    const std::size_t layers = std::size_t(count < 0 ? -std::int32_t(count) : count);
    if (layers > MaxLayers) cursor.Source().Corrupt(std::to_string(layers) + " layers");
    std::vector<TPsdLayer> result;
    result.reserve(layers);
    for (std::size_t i = 0; i < layers; ++i) result.push_back(ReadLayerRecord(cursor, header));

    for (TPsdLayer& layer : result)
        for (TPsdLayerChannel& channel : layer.Channels) {
            const std::uint64_t length = channel.Place.DataEnd;
            if (length > cursor.Remaining()) cursor.Source().Corrupt("channel data runs past the layer section");
            const std::uint64_t start = cursor.Position();
            ShapeChannel(channel, layer, header);
            if (length >= 2) {
                channel.Place.Compression = TPsdCompression(cursor.U16());
                channel.Place.CountsStart = start + 2;
                channel.Place.DataStart = start + 2;
                // RLE data follow a table of row sizes. For 100 rows with 2-byte counts and a
                // channel starting at 1000, the table is at 1002 and the data at 1202.
                if (channel.Place.Compression == TPsdCompression::Rle)
                    channel.Place.DataStart += std::uint64_t(channel.Place.Rows) * channel.Place.CountBytes;
                channel.Place.DataEnd = start + length;
            } else {
                channel.Place = {};  // no data: nothing can be read from it
                channel.Place.DataStart = channel.Place.DataEnd = start;
            }
            // Only the compression code has been read, so the seek passes the samples to reach the
            // next channel.
            cursor.Seek(start + length);
        }
    return result;
}

} // namespace

// Returns the first match, or nullptr when the layer has no such channel. The pointer is into
// Channels and lasts only while that vector is unchanged.
const TPsdLayerChannel* TPsdLayer::Channel(std::int16_t id) const
{
    for (const TPsdLayerChannel& channel : Channels)
        if (channel.Id == id) return &channel;
    return nullptr;
}

std::vector<TPsdLayer> ReadPsdLayers(TPsdSource& source, const TPsdHeader& header, bool* mergedTransparency)
{
    // Set first, so that the early return for an empty section still gives an answer.
    if (mergedTransparency) *mergedTransparency = false;
    TPsdCursor section(source, header.LayerSectionStart + header.LengthBytes(), header.MergedImageStart, 16 * 1024);
    if (section.Remaining() == 0) return {};
    const std::uint64_t infoLength = section.BigEndian(header.LengthBytes());
    if (infoLength > section.Remaining()) source.Corrupt("the layer info runs past the layer section");
    if (infoLength > 0) {
        TPsdCursor info(source, section.Position(), section.Position() + infoLength, 16 * 1024);
        return ReadLayerInfoBody(info, header, mergedTransparency);
    }
    // 16-bit files keep their layers in a tagged block after the global
    // layer mask info.
    std::vector<TPsdLayer> layers;
    if (section.Remaining() >= 4) {  // the global layer mask info, which some writers leave out
        const std::uint64_t at = section.Position();
        // Peeks at four bytes and seeks back. Were the mask info left out, "8BIM" would be taken
        // as a length of 943868237 and the skip would swallow the blocks holding the layers.
        const bool leftOut = IsTaggedBlockSignature(section.Key());
        section.Seek(at);
        if (!leftOut) {
            const std::uint32_t length = section.U32();
            section.Skip(std::min<std::uint64_t>(length, section.Remaining()));
        }
    }
    ForEachTaggedBlock(section, header, [&](const std::string& key, TPsdCursor& data) {
        // Once one block has yielded layers, later ones are ignored. Two bytes are the least that
        // can hold the layer count.
        if ((key == "Lr16" || key == "Layr" || key == "Lr32") && layers.empty() && data.Remaining() >= 2)
            layers = ReadLayerInfoBody(data, header, mergedTransparency);
        // A file without layers marks its merged image's transparency so.
        if ((key == "Mtrn" || key == "Mt16" || key == "Mt32") && mergedTransparency) *mergedTransparency = true;
    });
    return layers;
}
