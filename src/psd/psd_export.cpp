#include "psd/psd_export.hpp"

#include "core/file_io.hpp"
#include "core/scratch_file.hpp"
#include "core/shared_ops.hpp"

#include <array>
#include <cerrno>
#include <cstdio>

namespace {

// ImageMagick reads much into a file name: "%d" and "%[...]" in an output
// name are replaced (a folder "a%d" would become "a0"), a trailing "[...]"
// selects frames, a leading "-" is an option and a leading "@" a list of
// names. So the tile is named to it as "rgb:" + a path that starts with "/"
// or "./" and ends in ".raw", and the PSD is written under a fresh name of
// our own in the tile's folder, with literal file names asked for, and then
// renamed to its place.

std::string WithoutLeadingSpecials(const std::string& path)
{
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

std::uint32_t BigEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// The file holds a PSD header for an RGB image of the tile's size and depth.
bool IsPsdOfTile(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    std::array<unsigned char, 26> header{};
    try {
        TInputFile file(path);
        if (file.Read(header.data(), header.size()) != header.size()) return false;
    } catch (const TFileError&) {
        return false;
    }
    return header[0] == '8' && header[1] == 'B' && header[2] == 'P' && header[3] == 'S' &&
           BigEndian(&header[4], 2) == 1 && BigEndian(&header[12], 2) >= 3 && BigEndian(&header[14], 4) == height &&
           BigEndian(&header[18], 4) == width && BigEndian(&header[22], 2) == bits && BigEndian(&header[24], 2) == 3;
}

// The first line of what ImageMagick said, or a description of its exit code.
std::string DescribeFailure(const std::string& program, int exitCode, const std::string& errors)
{
    if (exitCode == 127) return "ImageMagick's convert could not be started (\"" + program + "\")";
    std::string line = errors.substr(0, errors.find('\n'));
    if (!line.empty()) return line;
    return "ImageMagick's convert ended with exit code " + std::to_string(exitCode);
}

} // namespace

TPsdExport ExportTileToPsd(const std::string& convertProgram, const std::string& tilePath, std::uint32_t width,
                           std::uint32_t height, std::uint32_t bits, std::uint64_t column, std::uint64_t row,
                           TFrontEnd& frontEnd)
{
    frontEnd.SetStatus("Converting X=" + std::to_string(column) + " Y=" + std::to_string(row) +
                       " to PSD (could take long time)");
    const std::string rawPath = tilePath + ".raw";
    const std::string psdPath = tilePath + ".psd";

    TPsdExport result;
    // ImageMagick writes to a new file of our own, created exclusively so it
    // can never be a file of the user's, renamed to the tile's name once
    // checked.
    const std::string folder = FolderOf(WithoutLeadingSpecials(tilePath));
    TScratchFile scratch;
    try {
        scratch = TScratchFile::CreateEmpty([&](const std::string& token) { return folder + ".tessaran-" + token + ".psd"; });
    } catch (const TFileError& error) {
        result.Problem = error.what();
        return result;
    }
    // 16-bit RAW samples are little-endian (the KRO file's bytes exchanged);
    // the PSD stores them big-endian. A tile whose pixels are all grey would
    // become a greyscale PSD unless told otherwise: every tile stays RGB.
    const std::vector<std::string> args = {
        "-define", "filename:literal=true",
        "-size", std::to_string(width) + "x" + std::to_string(height),
        "-depth", std::to_string(bits),
        "-endian", "LSB",
        "rgb:" + WithoutLeadingSpecials(rawPath),
        "-set", "colorspace:auto-grayscale", "false",
        "-compress", "rle",
        "psd:" + scratch.Path(),
    };
    std::string errors;
    const int exitCode = ExecAndWait(convertProgram, args, [&] { frontEnd.ProcessPendingEvents(); }, &errors);
    if (exitCode != 0) {
        result.Problem = DescribeFailure(convertProgram, exitCode, errors);
        return result;
    }
    if (!IsPsdOfTile(scratch.Path(), width, height, bits)) {
        result.Problem = "ImageMagick's convert wrote no valid PSD file for \"" + rawPath + "\"";
        return result;
    }
    if (std::rename(scratch.Path().c_str(), psdPath.c_str()) != 0) {
        result.Problem = FileErrorText("Unable to create file", psdPath, errno);
        return result;
    }
    scratch.Keep();
    RemoveFile(rawPath);
    result.Ok = true;
    return result;
}
