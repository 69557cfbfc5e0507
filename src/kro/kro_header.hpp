#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The 20-byte header at the start of a KRO file. Big-endian on disk; the
// header check turns Bits, Height and Width into host order in place.
#pragma pack(push, 1)
struct TKroHeader {
    char Magic[3];          // "KRO"
    std::uint8_t Version;   // 1
    std::uint32_t Width;    // pixels
    std::uint32_t Height;   // pixels
    std::uint32_t Bits;     // bits per sample: 8 or 16
    std::uint32_t Channels; // samples per pixel: 4
};
#pragma pack(pop)
static_assert(sizeof(TKroHeader) == 20);

constexpr std::int64_t KroHeaderSize = 20;

// The four bytes of `value` in reverse order.
std::uint32_t SwapBytes32(std::uint32_t value);

// Decimal with "," between groups of three digits, whatever the locale.
std::string FormatThousands(std::int64_t value);

// How the header check ended, in the order the checks run.
enum class TKroVerdict {
    NoFile,      // the path names no existing file: nothing to report
    BadHeader,   // fewer than 20 bytes, wrong magic or version
    BadBits,     // bits neither 8 nor 16
    BadChannels, // channels not 4
    ZeroSize,    // width or height 0 (the sizes are known)
    Accepted,
};

struct TKroHeaderCheck {
    TKroVerdict Verdict = TKroVerdict::NoFile;
    std::int64_t FileSize = -1;  // as GetFileSizeOf gives it
    TKroHeader Header{};         // Width/Height/Bits in host order once known

    bool Accepted() const { return Verdict == TKroVerdict::Accepted; }
    // Width, height and bits were read and may be shown.
    bool SizesKnown() const { return Verdict == TKroVerdict::ZeroSize || Verdict == TKroVerdict::Accepted; }
    // The message box text of a rejection, empty otherwise.
    std::string Message() const;
    // The status text of a rejection that writes one, empty otherwise.
    std::string StatusText() const;
    // What was found in the file at `path`, for a rejection: "\"PATH\" has
    // 12 bits per sample", ...; empty otherwise.
    std::string Detail(const std::string& path) const;
};

// Reads and checks the header of the KRO file at `path`. Throws TFileError
// when the file exists but cannot be opened or read.
TKroHeaderCheck CheckKroHeader(const std::string& path);

// Checks the first bytes of a KRO file (`size` of them, up to 20 used) of
// `fileSize` bytes in all.
TKroHeaderCheck CheckKroHeaderBytes(const std::uint8_t* bytes, std::size_t size, std::int64_t fileSize);

// The complete image rows that a KRO file of `fileSize` bytes holds after
// its header, at most the header's height.
std::uint64_t KroRowsInFile(const TKroHeader& header, std::int64_t fileSize);

// What every reader says of a KRO file shorter than its header promises:
// "The KRO file "PATH" holds fewer pixels than its header says (W x H): N
// of its H rows are missing"; empty when every row is there.
std::string KroShortFileText(const std::string& path, const TKroHeader& header, std::int64_t fileSize);

// The same in a few words, for a status line: "File cut short: N of its H
// rows are missing"; empty when every row is there.
std::string KroMissingRowsText(const TKroHeader& header, std::int64_t fileSize);

// The Info panel's four lines, caption and value: "File size : 1,024", ...
// Lines whose value is not known are left out.
std::vector<std::string> KroInfoLines(const TKroHeaderCheck& check);
