/*
 * Checks ICC profiles and loads them for embedding. A name or path is first resolved to one path,
 * which must exist and not be a folder; the file is then read whole, within a size cap, and its
 * header checked. The check returns its reason as text, and the reader turns that into an
 * exception naming the file. Only the header is judged: the tag count and the tags go unread.
 */
#include "core/icc_profile.hpp"

#include "core/errors.hpp"
#include "core/file_io.hpp"

#include <filesystem>
#include <map>
#include <system_error>

namespace {

// The header: 128 bytes, then the tag count.
constexpr std::size_t HeaderBytes = 128;
constexpr std::size_t SignatureAt = 36;
constexpr std::size_t ColourSpaceAt = 16;

std::uint32_t BigEndian32(const std::uint8_t* at)
{
    // Each byte is widened before its shift, since a promoted int would overflow at 128 << 24.
    // Bytes 00 00 02 0C give 524.
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

// Where Debian's colord-data puts the profiles it installs.
constexpr const char* ColordFolder = "/usr/share/color/icc/colord/";

} // namespace

std::string IccProfileFault(std::span<const std::uint8_t> bytes)
{
    // The fixed offsets read below all lie within these 132 bytes, so this test has to come first.
    if (bytes.size() < HeaderBytes + 4)
        return "it is " + std::to_string(bytes.size()) + " bytes long, shorter than an ICC profile's header";
    if (std::string(reinterpret_cast<const char*>(bytes.data() + SignatureAt), 4) != "acsp")
        return "it has no ICC profile signature (\"acsp\" at byte 36)";
    const std::uint32_t declared = BigEndian32(bytes.data());
    if (declared != bytes.size())
        return "its header gives a size of " + std::to_string(declared) + " bytes, but it is " +
               std::to_string(bytes.size()) + " bytes long";
    // Versions 2 and 4 are in use, 5 is the newest.
    const unsigned major = bytes[8];
    if (major < 2 || major > 5) return "its header gives an unknown ICC version " + std::to_string(major);
    // The outputs hold RGB samples: a profile of other colours would make
    // readers (and libpng) take them for what they are not.
    std::string space(reinterpret_cast<const char*>(bytes.data() + ColourSpaceAt), 4);
    if (space != "RGB ") {
        // The four bytes come from the file, so unprintable ones are masked for the message and
        // the padding dropped: "Lab " reads as "Lab".
        for (char& c : space)
            if (c < ' ' || c > '~') c = '?';
        while (!space.empty() && space.back() == ' ') space.pop_back();
        return "it describes " + space + " colours, and Tessaran's outputs hold RGB";
    }
    return "";
}

TIccProfileRef ReadIccProfileFile(const std::string& path)
{
    TInputFile file(path);
    const std::int64_t size = file.Size();
    // Tested before the buffer is sized, so a huge file costs no memory.
    if (size > std::int64_t(MaxIccProfileBytes))
        throw TOperationError("The colour profile \"" + path + "\" is " + std::to_string(size) +
                              " bytes long; Tessaran embeds profiles of at most " +
                              std::to_string(MaxIccProfileBytes / (1024 * 1024)) + " MiB");
    auto profile = std::make_shared<TIccProfile>();
    profile->Bytes.resize(std::size_t(size));
    // A short read trims the buffer, and the header's declared size then no longer matches.
    profile->Bytes.resize(file.Read(profile->Bytes.data(), profile->Bytes.size()));
    file.Close();
    if (const std::string fault = IccProfileFault(profile->Bytes); !fault.empty())
        throw TOperationError("\"" + path + "\" is not an ICC colour profile: " + fault);
    return profile;
}

std::string NamedIccProfilePath(const std::string& name)
{
    static const std::map<std::string, std::string> files{
        {"srgb", "sRGB.icc"}, {"adobe-rgb", "AdobeRGB1998.icc"}, {"prophoto", "ProPhotoRGB.icc"}};
    // The match is exact: "sRGB" is not found, and the caller takes it for a path.
    const auto file = files.find(name);
    return file == files.end() ? "" : ColordFolder + file->second;
}

TIccProfileRef ReadNamedOrFileIccProfile(const std::string& nameOrPath)
{
    const std::string named = NamedIccProfilePath(nameOrPath);
    // A known name wins over a file of that name; "./srgb" still reaches the file.
    const std::string& path = named.empty() ? nameOrPath : named;
    std::error_code error;
    // With an error code this doesn't throw; a path it cannot examine goes on to the next test.
    if (std::filesystem::is_directory(path, error))
        throw TOperationError("The colour profile \"" + path + "\" is a folder, not an ICC profile file");
    if (!FileExists(path)) {
        if (!named.empty())
            throw TOperationError("The colour profile \"" + nameOrPath + "\" is the file \"" + path +
                                  "\", which is missing: install Debian's package colord-data");
        throw TOperationError("No such colour profile: \"" + path + "\"");
    }
    return ReadIccProfileFile(path);
}
