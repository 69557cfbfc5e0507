#include "pyramid/folder_sink.hpp"

#include "core/file_io.hpp"
#include "core/hidden_sibling.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

class TFolderSink final : public TPyramidSink {
public:
    explicit TFolderSink(const std::string& mainPath);
    ~TFolderSink() override;

    void AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes) override;
    std::vector<std::string> Commit() override;

private:
    // One entry moved into place: `existed` when an earlier one now lies in
    // the hidden folder under its name.
    struct TMoved {
        std::string Entry;
        bool Existed = false;
    };

    void MakeParents(const std::string& relativePath);
    bool MoveIntoPlace(const std::string& entry, bool& existed);
    void Undo(const std::vector<TMoved>& moved) noexcept;
    void RemoveHidden() noexcept;

    std::string FFolder;    // where the pyramid goes, "" or ending in '/'
    std::string FMainEntry;  // the .dzi file or the pyramid's folder
    std::string FHidden;
    int FHiddenFd = -1;
    std::vector<std::string> FEntries;  // top-level entries, as first written
    std::unordered_set<std::string> FFolders;  // folders made inside the hidden one
};

TFolderSink::TFolderSink(const std::string& mainPath)
    : FFolder(FolderOf(mainPath)), FMainEntry(mainPath.substr(FolderOf(mainPath).size()))
{
    // The whole pyramid (tiles, page, viewer) is written in this one hidden
    // folder: all a killed run leaves, removed by the next run of the name.
    // The lock tells later runs that it is in use, not left over.
    RemoveLeftoverSiblings(mainPath);
    FHidden = MakeHeldHiddenFolder(mainPath, "Unable to create folder", FHiddenFd);
}

TFolderSink::~TFolderSink()
{
    RemoveHidden();
}

void TFolderSink::RemoveHidden() noexcept
{
    // Removed while still locked: another run never finds it unheld.
    if (!FHidden.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(std::exchange(FHidden, {}), ignored);
    }
    if (FHiddenFd >= 0) ::close(std::exchange(FHiddenFd, -1));
}

void TFolderSink::MakeParents(const std::string& relativePath)
{
    for (std::size_t slash = relativePath.find('/'); slash != std::string::npos;
         slash = relativePath.find('/', slash + 1)) {
        std::string folder = relativePath.substr(0, slash);
        if (FFolders.contains(folder)) continue;
        if (::mkdirat(FHiddenFd, folder.c_str(), 0777) != 0 && errno != EEXIST)
            throw TFileError(FileErrorText("Unable to create folder", FFolder + folder, errno));
        FFolders.insert(std::move(folder));
    }
}

void TFolderSink::AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes)
{
    const std::string entry = relativePath.substr(0, relativePath.find('/'));
    if (std::find(FEntries.begin(), FEntries.end(), entry) == FEntries.end()) FEntries.push_back(entry);
    MakeParents(relativePath);
    const std::string finalName = FFolder + relativePath;
    const int fd = ::openat(FHiddenFd, relativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw TFileError(FileErrorText("Unable to create file", finalName, errno));
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            const int error = put < 0 ? errno : ENOSPC;
            ::close(fd);
            throw TFileError(FileErrorText("Unable to write to file", finalName, error));
        }
        data += put;
        left -= std::size_t(put);
    }
    if (::close(fd) != 0) throw TFileError(FileErrorText("Unable to write to file", finalName, errno));
}

// Puts the hidden folder's `entry` in place; an earlier one of that name
// goes into the hidden folder in the same step.
bool TFolderSink::MoveIntoPlace(const std::string& entry, bool& existed)
{
    const std::string from = FHidden + "/" + entry;
    const std::string to = FFolder + entry;
    struct stat info {};
    existed = ::lstat(to.c_str(), &info) == 0;
    if (!existed) return ::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system that cannot swap: a file is replaced by the rename, a
    // folder first steps aside into the hidden folder.
    if (!S_ISDIR(info.st_mode)) {
        existed = false;
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    const std::string aside = FHidden + "/.earlier";
    if (::rename(to.c_str(), aside.c_str()) != 0) return false;
    if (::rename(from.c_str(), to.c_str()) != 0 || ::rename(aside.c_str(), from.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), to.c_str());
        errno = error;
        return false;
    }
    return true;
}

void TFolderSink::Undo(const std::vector<TMoved>& moved) noexcept
{
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const std::string inHidden = FHidden + "/" + it->Entry;
        const std::string placed = FFolder + it->Entry;
        if (!it->Existed || ::renameat2(AT_FDCWD, inHidden.c_str(), AT_FDCWD, placed.c_str(), RENAME_EXCHANGE) != 0)
            ::rename(placed.c_str(), inHidden.c_str());
    }
}

std::vector<std::string> TFolderSink::Commit()
{
    // The main entry goes last: a viewer that finds it finds its tiles.
    std::vector<std::string> order = FEntries;
    std::stable_partition(order.begin(), order.end(), [&](const std::string& e) { return e != FMainEntry; });
    std::vector<TMoved> moved;
    for (const std::string& entry : order) {
        bool existed = false;
        if (!MoveIntoPlace(entry, existed)) {
            const int error = errno;
            Undo(moved);
            RemoveHidden();
            throw TFileError(FileErrorText("Unable to save", FFolder + entry, error));
        }
        moved.push_back({entry, existed});
    }
    RemoveHidden();  // now holding the earlier pyramid
    std::vector<std::string> paths;
    for (auto it = order.rbegin(); it != order.rend(); ++it) paths.push_back(FFolder + *it);
    return paths;
}

} // namespace

std::unique_ptr<TPyramidSink> CreateFolderSink(const std::string& mainPath)
{
    return std::make_unique<TFolderSink>(mainPath);
}
