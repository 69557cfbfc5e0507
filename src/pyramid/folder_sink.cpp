#include "pyramid/folder_sink.hpp"

#include "core/commit.hpp"
#include "core/file_io.hpp"
#include "pyramid/pyramid_switch.hpp"

#include <algorithm>
#include <string_view>

namespace {

class TFolderSink final : public TPyramidSink {
public:
    explicit TFolderSink(const std::string& mainPath);

    void AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes) override;
    std::vector<std::string> Commit() override;

private:
    std::string FMainEntry;  // the .dzi file or the pyramid's folder
    TFolderCommit FCommit;
    std::vector<std::string> FEntries;  // top-level entries, as first written
    TPyramidEntries FShapes;  // what this pyramid writes, to know an earlier one
};

TFolderSink::TFolderSink(const std::string& mainPath)
    : FMainEntry(mainPath.substr(FolderOf(mainPath).size())), FCommit(mainPath)
{
}

void TFolderSink::AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes)
{
    const std::string entry = relativePath.substr(0, relativePath.find('/'));
    if (std::find(FEntries.begin(), FEntries.end(), entry) == FEntries.end()) FEntries.push_back(entry);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    FShapes.Add(relativePath, std::string(text.substr(0, std::min(text.find('\n'), std::size_t(4096)))));
    FCommit.WriteFile(relativePath, bytes);
}

std::vector<std::string> TFolderSink::Commit()
{
    // The main entry goes last: a viewer that finds it finds its tiles.
    std::vector<std::string> order = FEntries;
    std::stable_partition(order.begin(), order.end(), [&](const std::string& e) { return e != FMainEntry; });
    return FCommit.Commit(
        order,
        [&](const std::string& path, const std::string& entry) { return IsEarlierPyramidEntry(path, entry, FShapes); },
        "something else of that name is in the way, not a pyramid Tessaran wrote; move or rename it, or write "
        "elsewhere");
}

} // namespace

std::unique_ptr<TPyramidSink> CreateFolderSink(const std::string& mainPath)
{
    return std::make_unique<TFolderSink>(mainPath);
}
