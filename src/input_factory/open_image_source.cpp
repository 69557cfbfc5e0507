#include "input_factory/open_image_source.hpp"

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/shared_ops.hpp"
#include "kro/kro_header.hpp"
#include "kro/kro_image_source.hpp"
#include "psd/psd_image_source.hpp"
#include "raw/raw_image_source.hpp"
#include "tiff/tiff_image_source.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// The file's first four bytes, fewer when it is shorter.
std::string FirstBytes(const std::string& path)
{
    TInputFile file(path);
    char bytes[4] = {};
    const std::size_t got = file.Read(bytes, sizeof bytes);
    file.Close();
    return std::string(bytes, got);
}

// TIFF's byte order mark and 42, or BigTIFF's 43, in either byte order.
bool LooksLikeTiff(const std::string& start)
{
    if (start.size() < 4) return false;
    const bool little = start[0] == 'I' && start[1] == 'I' && start[3] == 0 && (start[2] == 42 || start[2] == 43);
    const bool big = start[0] == 'M' && start[1] == 'M' && start[2] == 0 && (start[3] == 42 || start[3] == 43);
    return little || big;
}

} // namespace

std::unique_ptr<TImageSource> OpenImageSource(const std::string& path, bool keepAlpha)
{
    if (!FileExists(path)) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
            throw TOperationError("\"" + path + "\" is a folder, not a picture");
        throw TOperationError("No such file: \"" + path + "\"");
    }
    // Each format by a look at the file's first bytes; a RAW file has none
    // of its own, so it comes last, by its name and length.
    const std::string start = FirstBytes(path);
    if (start == "8BPS") return std::make_unique<TPsdImageSource>(path, keepAlpha);
    if (LooksLikeTiff(start)) return std::make_unique<TTiffImageSource>(path, keepAlpha);
    const TKroHeaderCheck check = CheckKroHeader(path);
    if (check.Accepted()) return std::make_unique<TKroImageSource>(path, check.Header, keepAlpha);
    const bool startsAsKro = check.Verdict != TKroVerdict::BadHeader || start.starts_with("KRO");
    if (!startsAsKro) {
        if (const auto size = RawSizeFromName(path)) {
            const TRawDepthCheck depth = CheckRawDepth(path, *size, GetFileSizeOf(path));
            if (depth.Bits == 0) throw TOperationError(depth.Refusal);
            return std::make_unique<TRawImageSource>(path, TImageShape{size->Width, size->Height, depth.Bits});
        }
    }
    throw TOperationError(check.Message() + " " + check.Detail(path));
}
