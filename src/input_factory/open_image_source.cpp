#include "input_factory/open_image_source.hpp"

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "kro/kro_header.hpp"
#include "kro/kro_image_source.hpp"

#include <filesystem>
#include <system_error>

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
    const TKroHeaderCheck check = CheckKroHeader(path);
    if (!check.Accepted()) throw TOperationError(check.Message() + " " + check.Detail(path));
    return std::make_unique<TKroImageSource>(path, check.Header, keepAlpha);
}
