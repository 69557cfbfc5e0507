#include "pyramid/folder_sink.hpp"

#include "core/commit.hpp"
#include "core/commit_stamp.hpp"
#include "core/file_io.hpp"
#include "pyramid/pyramid_switch.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

class TFolderSink final : public TPyramidSink {
public:
    explicit TFolderSink(const std::string& mainPath);

    void AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes) override;
    void AddFileInPieces(const std::string& relativePath, std::uint64_t size, const TFileReader& read) override;
    std::vector<std::string> Commit() override;

private:
    // Notes the file's entry and the first line of its text (how an
    // earlier pyramid is known), from its first bytes.
    void Note(const std::string& relativePath, std::span<const std::uint8_t> first);

    std::string FMainEntry;  // the .dzi file or the pyramid's folder
    TFolderCommit FCommit;
    std::vector<std::string> FEntries;  // top-level entries, as first written
    std::vector<std::string> FFileEntries;  // those that are files: they take the mark
    TPyramidEntries FShapes;  // what this pyramid writes, to know an earlier one
};

TFolderSink::TFolderSink(const std::string& mainPath)
    : FMainEntry(mainPath.substr(FolderOf(mainPath).size())), FCommit(mainPath)
{
}

void TFolderSink::Note(const std::string& relativePath, std::span<const std::uint8_t> first)
{
    const std::string entry = relativePath.substr(0, relativePath.find('/'));
    if (std::find(FEntries.begin(), FEntries.end(), entry) == FEntries.end()) {
        FEntries.push_back(entry);
        if (entry == relativePath) FFileEntries.push_back(entry);
    }
    const std::string_view text(reinterpret_cast<const char*>(first.data()), first.size());
    FShapes.Add(relativePath, std::string(text.substr(0, std::min(text.find('\n'), std::size_t(4096)))));
}

void TFolderSink::AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes)
{
    Note(relativePath, bytes);
    FCommit.WriteFile(relativePath, bytes);
}

void TFolderSink::AddFileInPieces(const std::string& relativePath, std::uint64_t size, const TFileReader& read)
{
    bool first = true;
    FCommit.WriteFile(relativePath, size, PieceBytes, [&](std::uint8_t* room, std::size_t asked) {
        const std::span<const std::uint8_t> piece = read(room, asked);
        if (std::exchange(first, false)) Note(relativePath, piece);
        return piece;
    });
    if (size == 0) Note(relativePath, {});
}

std::vector<std::string> TFolderSink::Commit()
{
    // The main entry goes last: a viewer that finds it finds its tiles.
    const timespec mark = TCommitStamp::Mark().Time();
    for (const std::string& entry : FFileEntries) FCommit.SetFileTime(entry, mark);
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
