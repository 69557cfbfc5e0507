/*
 * Lists the stamped files by container first, then by format.
 */
#include "output/output_names.hpp"
#include "pyramid/pyramid_sink.hpp"

std::vector<std::string> PyramidStampedFiles(const std::string& mainPath, const TImageOutputOptions& options)
{
    if (options.Pyramid.Container == TPyramidContainer::Zip) return {mainPath};
    std::vector<std::string> files;
    // Other formats' main path is a folder, so only the page is listed.
    if (options.Format == TImageFormat::Dzi) files.push_back(mainPath);
    files.push_back(PyramidPagePath(mainPath, options));
    return files;
}
