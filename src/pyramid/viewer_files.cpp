/*
 * Finds the folder with the web viewer's script, licence and button images, and loads them into
 * memory for a viewer page. ViewerFilesFolder passes the running program's path to
 * ViewerFilesFolderFor, which returns the first candidate folder holding the script.
 * ReadViewerFiles then takes such a folder and throws at the first file missing, so its caller
 * gets the whole set or none.
 */
#include "pyramid/viewer_files.hpp"

#include "core/errors.hpp"
#include "core/file_io.hpp"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const ViewerScript = "openseadragon.min.js";
const char* const ViewerLicence = "LICENSE.txt";

// Empty when the link cannot be read, which leaves ViewerFilesFolderFor with the install data
// folder alone.
fs::path RunningProgram()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

std::string WholeFile(const fs::path& path)
{
    TInputFile file(path.string());
    std::string contents(static_cast<std::size_t>(file.Size()), '\0');
    // Cut to the count Read returns, so no zero bytes stay at the end if it gives less than Size()
    // told.
    contents.resize(file.Read(contents.data(), contents.size()));
    file.Close();
    return contents;
}

} // namespace

fs::path ViewerFilesFolder()
{
    return ViewerFilesFolderFor(RunningProgram());
}

fs::path ViewerFilesFolderFor(const fs::path& program)
{
    std::vector<fs::path> places;
    if (!program.empty()) {
        const fs::path bin = program.parent_path();
        places.push_back((bin / TESSARAN_BIN_TO_DATA / "tessaran/openseadragon").lexically_normal());
        places.push_back(bin / "openseadragon");
    }
    places.push_back(fs::path(TESSARAN_INSTALL_DATA) / "tessaran/openseadragon");

    std::string looked;
    for (const fs::path& place : places) {
        std::error_code error;
        // An error, such as a folder that may not be entered, counts as not found here and the
        // search goes on.
        if (fs::is_regular_file(place / ViewerScript, error))
            return place;
        looked += (looked.empty() ? "" : ", ") + place.string();
    }
    throw TOperationError("The web viewer's files are missing: no " + std::string(ViewerScript) + " in " +
                          looked + ". Reinstall Tessaran (or build it again) to restore them.");
}

std::vector<TPageFile> ReadViewerFiles(const fs::path& folder)
{
    std::vector<TPageFile> files;
    for (const char* name : {ViewerScript, ViewerLicence}) {
        // symlink_status looks at the link itself, so a link whose target is gone passes here and
        // is left to WholeFile.
        if (!fs::exists(fs::symlink_status(folder / name)))
            throw TOperationError("The web viewer's file \"" + (folder / name).string() + "\" is missing.");
        files.push_back({name, WholeFile(folder / name)});
    }

    const fs::path images = folder / "images";
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(images, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".png")
            names.push_back(entry->path().filename().string());
    }
    // A missing images folder ends up here, as the iterator's error; the check below is for a
    // folder without PNG files.
    if (error)
        throw TFileError(FileErrorText("Unable to read the web viewer's folder", images.string(), error.value()));
    if (names.empty())
        throw TOperationError("The web viewer's button images are missing: no PNG file in \"" + images.string() +
                              "\".");
    // Directory order is unspecified; sorting gives the same list on every run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        files.push_back({"images/" + name, WholeFile(images / name)});
    return files;
}
