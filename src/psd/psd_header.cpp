/*
 * Walks a Photoshop file from its first byte to the start of the merged image, checking the fixed
 * header on the way and noting where later parts lie without reading their contents. ReadPsdHeader
 * refuses a wrong signature, version, colour mode, depth or size before it goes on to the
 * variable-length sections. It hands the image resources to a helper with a cursor of its own,
 * which fills in the merged-image flag and the place of the ICC profile. ReadPsdIccProfile comes
 * afterwards, since it relies on the place and size recorded in that header.
 */
#include "psd/psd_header.hpp"

#include "psd/psd_limits.hpp"

namespace {

constexpr std::uint16_t RgbMode = 3;
constexpr std::uint16_t VersionInfoResource = 0x0421;

std::string Quoted(const TPsdSource& source)
{
    return "\"" + source.Name() + "\"";
}

constexpr std::uint16_t IccProfileResource = 0x040F;

// The image resources: the version info, whose first four bytes are a
// version and the fifth says whether the merged image is real, and where
// the ICC profile lies.
void ReadImageResources(TPsdCursor& resources, TPsdHeader& header)
{
    std::optional<bool>& real = header.MergedImageIsReal;
    while (resources.Remaining() > 0) {
        if (resources.Key() != "8BIM") resources.Source().Corrupt("an image resource without its signature");
        const std::uint16_t id = resources.U16();
        const std::uint8_t nameLength = resources.U8();
        // The length byte and the name together take an even number of bytes: an empty name skips
        // 1, a name of 3 skips 3, a name of 4 skips 5.
        resources.Skip(nameLength + (nameLength % 2 == 0 ? 1 : 0));  // the name, padded to an even size
        const std::uint32_t size = resources.U32();
        // Worked out before the body is touched, so the walk goes on correctly however much of it
        // is read. A body of 5 bytes at position 100 puts the next resource at 106.
        const std::uint64_t next = resources.Position() + size + size % 2;
        if (id == VersionInfoResource && size >= 5) {
            resources.Skip(4);
            real = resources.U8() != 0;
        }
        if (id == IccProfileResource && resources.Position() + size <= resources.End()) {
            header.IccProfileStart = resources.Position();
            header.IccProfileBytes = size;
        }
        // The clamp lets the last resource lack its padding byte: the loop then ends at the
        // section's end.
        resources.Seek(std::min(next, resources.End()));
    }
}

} // namespace

TIccProfileRef ReadPsdIccProfile(TPsdSource& source, const TPsdHeader& header)
{
    // Tested before the resize, so a large length in the file never becomes a large allocation.
    if (header.IccProfileBytes == 0 || header.IccProfileBytes > MaxIccProfileBytes) return nullptr;
    auto profile = std::make_shared<TIccProfile>();
    profile->Bytes.resize(header.IccProfileBytes);
    if (source.ReadAt(header.IccProfileStart, profile->Bytes.data(), profile->Bytes.size()) != profile->Bytes.size() ||
        !IccProfileFault(profile->Bytes).empty())
        return nullptr;
    return profile;
}

std::string PsdColourModeName(std::uint16_t mode)
{
    switch (mode) {
    case 0: return "Bitmap";
    case 1: return "Grayscale";
    case 2: return "Indexed";
    case 3: return "RGB";
    case 4: return "CMYK";
    case 7: return "Multichannel";
    case 8: return "Duotone";
    case 9: return "Lab";
    default: return "";
    }
}

TPsdHeader ReadPsdHeader(TPsdSource& source)
{
    TPsdCursor cursor(source, 0, source.Size(), 4096);
    TPsdHeader header;
    char signature[4] = {};
    // The size test comes first, so a file shorter than the 26-byte header is refused before
    // anything is read from it.
    if (source.Size() < 26 || (cursor.Read(signature, 4), std::string(signature, 4) != "8BPS"))
        throw TPsdError(Quoted(source) + " is not a Photoshop file");
    const std::uint16_t version = cursor.U16();
    if (version != 1 && version != 2)
        throw TPsdError(Quoted(source) + " is a Photoshop file of unknown version " + std::to_string(version));
    header.LargeDocument = version == 2;
    cursor.Skip(6);
    header.Channels = cursor.U16();
    header.Height = cursor.U32();
    header.Width = cursor.U32();
    header.Bits = cursor.U16();
    const std::uint16_t mode = cursor.U16();

    // Mode 4 is reported as "CMYK mode", mode 5, which has no name, as "an unknown colour mode
    // (5)".
    if (mode != RgbMode)
        throw TPsdError(Quoted(source) + " is in " +
                        (PsdColourModeName(mode).empty() ? "an unknown colour mode (" + std::to_string(mode) + ")"
                                                         : PsdColourModeName(mode) + " mode") +
                        "; Tessaran reads RGB images only: convert it to RGB");
    if (header.Bits != 8 && header.Bits != 16)
        throw TPsdError(Quoted(source) + " has " + std::to_string(header.Bits) +
                        " bits per channel; Tessaran reads 8 or 16: convert it to 8 or 16 bits per channel");
    const std::uint32_t maxSide = header.LargeDocument ? PsbMaxSide : PsdMaxSide;
    if (header.Channels < 3 || header.Channels > 56 || header.Width == 0 || header.Height == 0 ||
        header.Width > maxSide || header.Height > maxSide)
        source.Corrupt(std::to_string(header.Width) + " x " + std::to_string(header.Height) + " pixels in " +
                       std::to_string(header.Channels) + " channels");

    cursor.Skip(cursor.U32());  // colour-mode data (none in RGB files)
    const std::uint32_t resourcesSize = cursor.U32();
    if (resourcesSize > cursor.Remaining()) source.Corrupt("the image resources run past the end");
    TPsdCursor resources(source, cursor.Position(), cursor.Position() + resourcesSize, 16 * 1024);
    ReadImageResources(resources, header);
    // The main cursor did not move while the resources were parsed, so it steps over the whole
    // section here.
    cursor.Skip(resourcesSize);

    header.LayerSectionStart = cursor.Position();
    const std::uint64_t layerSection = cursor.BigEndian(header.LengthBytes());
    if (layerSection > cursor.Remaining()) source.Corrupt("the layer section runs past the end");
    // Counted from behind the length field: in a PSB with that field at 1000 and a length of 200,
    // this is 1208.
    header.MergedImageStart = cursor.Position() + layerSection;
    return header;
}
