/*
 * Decides whether a file opens with a usable KRO header and turns the outcome into texts for the
 * user. CheckKroHeader reads the bytes, CheckKroHeaderBytes judges them, and the text methods and
 * KroInfoLines work from the returned TKroHeaderCheck without touching the file again. The check
 * converts fields to host order as it reaches them, so the verdict decides which fields can be
 * shown. A second group of functions sets the header against the file size to tell how many rows a
 * cut file lacks.
 */
#include "kro/kro_header.hpp"

#include "kro/raw_layout.hpp"

#include "core/file_io.hpp"
#include "core/shared_ops.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

std::uint32_t SwapBytes32(std::uint32_t value)
{
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
           ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

namespace {

std::uint32_t BigEndianToHost(std::uint32_t value)
{
    // A file's bytes 00 00 00 08 load as 0x08000000 on a little-endian host and are swapped to 8;
    // a big-endian host loads 8 directly.
    return std::endian::native == std::endian::little ? SwapBytes32(value) : value;
}

} // namespace

std::string FormatThousands(std::int64_t value)
{
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so the most negative value is exact.
    std::uint64_t magnitude = negative ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three, but not before the first
        // digit: 1234567 gets one at indexes 1 and 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return negative ? "-" + text : text;
}

std::string TKroHeaderCheck::Message() const
{
    switch (Verdict) {
    case TKroVerdict::BadHeader: return "Header error!";
    case TKroVerdict::BadBits: return "Image must be 8 or 16 bits!";
    case TKroVerdict::BadChannels: return "Num of colors must be = 4!";
    case TKroVerdict::ZeroSize: return "Height or Width = 0!";
    default: return "";
    }
}

std::string TKroHeaderCheck::Detail(const std::string& path) const
{
    const std::string file = "\"" + path + "\"";
    switch (Verdict) {
    case TKroVerdict::BadHeader:
        // Follows the order of the check (length, magic, version), so the version is named only
        // once the other two have passed.
        if (FileSize < KroHeaderSize)
            return file + " is " + std::to_string(FileSize) + (FileSize == 1 ? " byte" : " bytes") +
                   " long, shorter than the 20-byte KRO header";
        if (std::memcmp(Header.Magic, "KRO", 3) != 0) return file + " does not start with \"KRO\"";
        return file + " is KRO version " + std::to_string(Header.Version) + "; Tessaran reads version 1";
    case TKroVerdict::BadBits: return file + " has " + std::to_string(Header.Bits) + " bits per sample";
    case TKroVerdict::BadChannels:
        // The check leaves Channels in file order, unlike Bits, so it has to be converted here.
        return file + " has " + std::to_string(BigEndianToHost(Header.Channels)) + " samples per pixel";
    case TKroVerdict::ZeroSize:
        return file + " is " + std::to_string(Header.Width) + " x " + std::to_string(Header.Height) + " pixels";
    default: return "";
    }
}

std::string TKroHeaderCheck::StatusText() const
{
    // A zero size falls to the default: it has a message box text but no status text.
    switch (Verdict) {
    case TKroVerdict::BadHeader:
    case TKroVerdict::BadBits:
    case TKroVerdict::BadChannels: return "Header error";
    default: return "";
    }
}

TKroHeaderCheck CheckKroHeader(const std::string& path)
{
    // The default result carries NoFile and a size of -1, so a missing file is reported without an
    // exception.
    if (!FileExists(path)) return {};
    const std::int64_t fileSize = GetFileSizeOf(path);
    TInputFile file(path);
    std::uint8_t bytes[sizeof(TKroHeader)];
    // A file under 20 bytes gives a smaller count, which ends as BadHeader; the unfilled rest of
    // the array is not looked at.
    const std::size_t got = file.Read(bytes, sizeof bytes);
    file.Close();
    return CheckKroHeaderBytes(bytes, got, fileSize);
}

TKroHeaderCheck CheckKroHeaderBytes(const std::uint8_t* bytes, std::size_t size, std::int64_t fileSize)
{
    TKroHeaderCheck check;
    check.FileSize = fileSize;
    TKroHeader& header = check.Header;
    // A short input fills only the front of the header; the other fields stay zero.
    if (size > 0) std::memcpy(&header, bytes, std::min(size, sizeof header));  // bytes may be null when size is 0

    if (size < sizeof header || std::memcmp(header.Magic, "KRO", 3) != 0 || header.Version != 1) {
        check.Verdict = TKroVerdict::BadHeader;
        return check;
    }
    // Stored back before the test, so that Detail can print a refused value such as 12 as it is.
    header.Bits = BigEndianToHost(header.Bits);
    if (header.Bits != 8 && header.Bits != 16) {
        check.Verdict = TKroVerdict::BadBits;
        return check;
    }
    // Compared through a converted copy. Converting the field in place would make Detail swap it a
    // second time.
    if (BigEndianToHost(header.Channels) != 4) {
        check.Verdict = TKroVerdict::BadChannels;
        return check;
    }
    // Both sizes are converted before either is tested, because SizesKnown lets them be shown for
    // ZeroSize too.
    header.Height = BigEndianToHost(header.Height);
    header.Width = BigEndianToHost(header.Width);
    check.Verdict = header.Height == 0 || header.Width == 0 ? TKroVerdict::ZeroSize : TKroVerdict::Accepted;
    return check;
}

std::vector<std::string> KroInfoLines(const TKroHeaderCheck& check)
{
    std::vector<std::string> lines;
    if (check.Verdict == TKroVerdict::NoFile) return lines;
    lines.push_back("File size : " + FormatThousands(check.FileSize));
    // After an earlier rejection Width and Height are still in file order, so such a file gets its
    // size line only.
    if (check.SizesKnown()) {
        lines.push_back("Width : " + FormatThousands(check.Header.Width));
        lines.push_back("Height : " + FormatThousands(check.Header.Height));
        lines.push_back("Bits : " + std::to_string(check.Header.Bits));
    }
    return lines;
}

std::uint64_t KroRowsInFile(const TKroHeader& header, std::int64_t fileSize)
{
    // Guards the arithmetic below: a zero width would divide by zero, and a size under 20 would
    // turn into a huge unsigned number.
    if (header.Width == 0 || fileSize <= KroHeaderSize) return 0;
    const std::uint64_t pixels = std::uint64_t(fileSize - KroHeaderSize) / KroPixelBytes(header.Bits);
    // A partial row is dropped, and bytes after the image do not count: 1,020 bytes at 8 bits hold
    // 250 pixels, which at width 100 make 2 rows, or 1 when the header's height is 1.
    return std::min<std::uint64_t>(pixels / header.Width, header.Height);
}

namespace {

// "N of its H rows are missing", or "" when none is.
std::string MissingRows(const TKroHeader& header, std::int64_t fileSize)
{
    const std::uint64_t missing = header.Height - KroRowsInFile(header, fileSize);
    if (missing == 0) return "";
    return std::to_string(missing) + " of its " + std::to_string(header.Height) + " rows are missing";
}

} // namespace

std::string KroShortFileText(const std::string& path, const TKroHeader& header, std::int64_t fileSize)
{
    const std::string missing = MissingRows(header, fileSize);
    if (missing.empty()) return "";
    return "The KRO file \"" + path + "\" holds fewer pixels than its header says (" + std::to_string(header.Width) +
           " x " + std::to_string(header.Height) + "): " + missing;
}

std::string KroMissingRowsText(const TKroHeader& header, std::int64_t fileSize)
{
    const std::string missing = MissingRows(header, fileSize);
    return missing.empty() ? "" : "File cut short: " + missing;
}
