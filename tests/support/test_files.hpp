#pragma once

#include "kro/kro_header.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

// True in the build with the sanitizers. Tests that write gigabytes run in
// the plain build only: under the sanitizers they take minutes and check
// nothing the plain run does not.
#ifdef TESSARAN_SANITIZED_TESTS
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif

// A fresh folder under the system's temporary folder, deleted with its
// contents when the object goes.
class TTempDir {
public:
    TTempDir();
    // A fresh folder in `under` instead.
    explicit TTempDir(const std::filesystem::path& under);
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

// The 20 header bytes of a KRO file, big-endian.
std::vector<std::uint8_t> KroHeaderBytes(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                         std::uint32_t channels = 4, const char* magic = "KRO",
                                         std::uint8_t version = 1);

// An accepted header as the header check leaves it: sizes and bits in host
// order, 4 channels.
TKroHeader AcceptedKroHeader(std::uint32_t width, std::uint32_t height, std::uint32_t bits);

// Writes a KRO file: header plus the given pixel bytes.
void WriteKro(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
              const std::vector<std::uint8_t>& pixelData);

// Writes a KRO file whose pixel data is `dataBytes` long without storing it:
// a sparse file that reads as zeros.
void WriteSparseKro(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                    std::uint64_t dataBytes);

// Pixel data for a width x height image in which every sample differs from
// its neighbours, so any misplaced byte shows: sample value = a hash of
// (x, y, channel). For 16 bits each sample is two bytes, stored as in KRO.
std::vector<std::uint8_t> PatternPixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits);

// Pixel data of a KRO image whose pixel (x, y) has the red, green and blue
// samples `colour` gives (8 or 16 bits each; the fourth sample 0).
std::vector<std::uint8_t> KroPixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                    const std::function<std::array<std::uint32_t, 3>(std::uint32_t, std::uint32_t)>& colour);

// The expected whole-image RAW bytes of a KRO pixel area (fourth sample
// dropped, 16-bit sample bytes swapped). Written independently of the engine.
std::vector<std::uint8_t> ExpectedRaw(const std::vector<std::uint8_t>& kroPixels, std::uint32_t bits);

// Pixel bytes of a width x height image in the RAW layout (or any bytes:
// width x height x bytesPerPixel of them) in which neighbouring bytes differ,
// so any misplaced byte shows. Another seed gives another image.
std::vector<std::uint8_t> TestImage(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
                                    std::uint32_t seed = 1);

// The hidden file an output of the final name `finalPath` is being written
// to (".NAME.XXXXXXXX.part" beside it), or else "/proc/PID/fd/N" of a file
// without a name that a process has open in that folder (what an output
// is written to where the file system has such files), or "" when there is
// none.
std::string HiddenFileFor(const std::string& finalPath);

// The names in a folder (hidden ones included).
std::set<std::string> FolderNames(const std::filesystem::path& folder);

std::vector<std::uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The same, the file then carrying Tessaran's mark as a whole image it
// wrote does (core/commit_stamp.hpp): an earlier output it may replace.
void WriteAsEarlierOutput(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Describes where two byte strings first differ, or "" when they are equal.
std::string FirstDifference(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected);
