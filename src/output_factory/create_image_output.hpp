#pragma once

#include "output/image_output.hpp"

#include <memory>
#include <string>

// Starts the file `path` (replacing one of that name when committed) for an
// image saved as the options say; for a pyramid `path` is its main file
// (.dzi, folder or .zip) and its other files go beside it. Throws TFileError
// when it cannot be created, std::invalid_argument for pyramid options that
// PyramidOptionsFault refuses.
std::unique_ptr<TImageOutput> CreateImageOutput(const std::string& path, const TImageOutputOptions& options);
