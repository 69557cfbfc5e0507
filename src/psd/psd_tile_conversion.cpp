#include "psd/psd_tile_conversion.hpp"

#include "core/file_io.hpp"
#include "core/shared_ops.hpp"
#include "core/scratch_file.hpp"
#include "merge/tile_names.hpp"

#include <unistd.h>

std::vector<std::string> PsdToRawArguments(const std::string& psdInput, const std::string& rawOutput)
{
    // "[0]": the composite image only. "-endian LSB" after the input applies
    // to the output: 16-bit samples little-endian, whatever ImageMagick's
    // default; it does not change how the PSD (always big-endian) is read.
    // No depth is asked for, so the PSD's own 8 or 16 bits are kept.
    return {"psd:" + ImageMagickFileName(psdInput) + "[0]", "-endian", "LSB", "rgb:" + ImageMagickFileName(rawOutput)};
}

std::string ImageMagickFileName(const std::string& path)
{
    std::string text = path.starts_with('/') ? std::string() : std::string("./");
    for (char c : path) {
        text += c;
        if (c == '%') text += '%';
    }
    return text;
}

bool IsPlainFileName(const std::string& path)
{
    const std::string name = path.substr(FolderOf(path).size());
    if (name.empty() || name.front() == '-') return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain) return false;
    }
    return true;
}

std::string ConvertPsdToRaw(const std::string& convertProgram, const std::string& psdTile, const std::string& rawFile,
                            const std::function<void()>& processEvents)
{
    const TInputFile tile(psdTile, TInputFile::TLock::SharedNonBlocking);

    TScratchFile link;
    std::string input = psdTile;
    if (!IsPlainFileName(psdTile)) {
        const std::string folder = FolderOf(psdTile);
        link = TScratchFile::CreateLink(psdTile.substr(folder.size()), [&](const std::string& token) {
            return folder + ".tessaran-merge-" + token + ".psd";
        });
        input = link.Path();
    }

    const int exitCode = ExecAndWait(convertProgram, PsdToRawArguments(input, rawFile), processEvents);
    if (exitCode == 0) return "";
    if (::access(convertProgram.c_str(), X_OK) != 0) return "cannot run ImageMagick \"" + convertProgram + "\"";
    return "ImageMagick ended with exit code " + std::to_string(exitCode);
}
