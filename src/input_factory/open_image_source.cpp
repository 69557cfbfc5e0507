#include "input_factory/open_image_source.hpp"

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "kro/kro_header.hpp"
#include "kro/kro_image_source.hpp"
#include "tiff/tiff_image_source.hpp"

#include <filesystem>
#include <system_error>

namespace {

// TIFF's byte order mark and 42, or BigTIFF's 43, in either byte order.
bool LooksLikeTiff(const std::string& path)
{
    std::uint8_t start[4] = {};
    TInputFile file(path);
    if (file.Read(start, sizeof start) != sizeof start) return false;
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
            throw TOperationError("\"" + path + "\" is a folder, not a KRO file");
        throw TOperationError("No such file: \"" + path + "\"");
    }
    // A new input format goes here: a look at the file's first bytes, then
    // its own source.
    if (LooksLikeTiff(path)) return std::make_unique<TTiffImageSource>(path, keepAlpha);
    const TKroHeaderCheck check = CheckKroHeader(path);
    if (!check.Accepted()) throw TOperationError(check.Message() + " " + check.Detail(path));
    return std::make_unique<TKroImageSource>(path, check.Header, keepAlpha);
}
