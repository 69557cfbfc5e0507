#include "pyramid/folder_sink.hpp"

#include "core/file_io.hpp"
#include "core/hidden_sibling.hpp"
#include "core/output_lock.hpp"
#include "pyramid/pyramid_switch.hpp"

#include <algorithm>
#include <cerrno>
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
    void MakeParents(const std::string& relativePath);
    void RemoveHidden() noexcept;

    std::string FFolder;    // where the pyramid goes, "" or ending in '/'
    std::string FMainEntry;  // the .dzi file or the pyramid's folder
    std::string FHidden;
    int FHiddenFd = -1;
    std::vector<std::string> FEntries;  // top-level entries, as first written
    std::unordered_set<std::string> FFolders;  // folders made inside the hidden one
    TPyramidEntries FShapes;  // what this pyramid writes, to know an earlier one
};

TFolderSink::TFolderSink(const std::string& mainPath)
    : FFolder(FolderOf(mainPath)), FMainEntry(mainPath.substr(FolderOf(mainPath).size()))
{
    // The whole pyramid (tiles, page, viewer) is written in this one hidden
    // folder: all a killed run leaves, removed by the next run of the name
    // once it has completed the switch the killed run recorded there (see
    // pyramid_switch.hpp). The lock on the hidden folder tells later runs
    // that it is in use, not left over.
    const TOutputLock lock(mainPath);
    RemoveLeftoverSiblings(mainPath, [&](int leftover) { CompleteRecordedSwitch(leftover, FFolder); });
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
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    FShapes.Add(relativePath, std::string(text.substr(0, std::min(text.find('\n'), std::size_t(4096)))));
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

std::vector<std::string> TFolderSink::Commit()
{
    // The main entry goes last: a viewer that finds it finds its tiles.
    std::vector<std::string> order = FEntries;
    std::stable_partition(order.begin(), order.end(), [&](const std::string& e) { return e != FMainEntry; });
    {
        // Two runs of one pyramid switch one after the other, each whole.
        const TOutputLock lock(FFolder + FMainEntry);
        if (const std::string refused = RefusedEntry(FFolder, order, FShapes); !refused.empty()) {
            RemoveHidden();
            throw TFileError("Unable to save \"" + refused +
                             "\": something else of that name is in the way, not a pyramid Tessaran wrote; "
                             "move or rename it, or write elsewhere");
        }
        const bool replacing = std::any_of(order.begin(), order.end(), [&](const std::string& entry) {
            struct stat info {};
            return ::lstat((FFolder + entry).c_str(), &info) == 0;
        });
        if (!SwitchEntries(FHiddenFd, FFolder, order, replacing)) {
            const int error = errno;
            RemoveHidden();
            throw TFileError(FileErrorText("Unable to save", FFolder + FMainEntry, error));
        }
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
