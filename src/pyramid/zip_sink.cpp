#include "pyramid/zip_sink.hpp"

#include "core/commit_stamp.hpp"
#include "core/errors.hpp"
#include "pyramid/web_text.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Large enough that a pyramid's small tiles go out many at a time.
constexpr int BlockBytes = 1024 * 1024;

// Why `name` may not go in a zip, or "" when it may. Unpackers differ: some
// take '\' for a separator, or "C:" for a drive, so those count too.
std::string NameProblem(std::string_view name)
{
    if (name.empty()) return "the name is empty";
    if (name.find('\0') != std::string_view::npos) return "the name holds a zero byte";
    // Every name goes out marked UTF-8, and readers refuse the whole zip
    // when a marked name is not.
    if (!IsUtf8(std::string(name))) return "the name is not UTF-8 text";
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (name[0] == '/' || name[0] == '\\' || drive) return "the name is absolute";
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.substr(start, end - start) == "..") return "the name leads out of the archive with \"..\"";
        start = end + 1;
    }
    return "";
}

// A name as a message shows it: a zero byte would end the text.
std::string Shown(const std::string& name)
{
    std::string shown;
    for (const char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

} // namespace

void TZipSink::TArchiveGone::operator()(archive* zip) const noexcept
{
    // Closed first even when it failed: freeing a failed archive without
    // closing it keeps its output block.
    archive_write_close(zip);
    archive_write_free(zip);
}

void TZipSink::TEntryGone::operator()(archive_entry* entry) const noexcept
{
    archive_entry_free(entry);
}

TZipSink::TZipSink(const std::string& zipPath)
    : FFile(zipPath), FZip(archive_write_new()), FEntry(archive_entry_new()), FTime(std::time(nullptr))
{
    if (!FZip || !FEntry) throw std::bad_alloc();
    archive* zip = FZip.get();
    Check(archive_write_set_format_zip(zip));
    Check(archive_write_zip_set_compression_store(zip));
    // Names are given in UTF-8, whatever the locale, and marked so.
    Check(archive_write_set_format_option(zip, "zip", "hdrcharset", "UTF-8"));
    Check(archive_write_set_bytes_per_block(zip, BlockBytes));
    Check(archive_write_set_bytes_in_last_block(zip, 1));
    Check(archive_write_open2(zip, this, nullptr, WriteBlock, nullptr, nullptr));
}

TZipSink::~TZipSink()
{
    // Unless committed: the hidden file goes, and what libarchive still
    // writes as it closes goes nowhere.
    FFile.Discard();
    FDiscarding = true;
    FZip.reset();
}

ssize_t TZipSink::WriteBlock(archive* zip, void* sink, const void* block, std::size_t size)
{
    auto& self = *static_cast<TZipSink*>(sink);
    if (self.FDiscarding) return static_cast<ssize_t>(size);
    try {
        self.FFile.Write(block, size);
        return static_cast<ssize_t>(size);
    } catch (...) {
        self.FFailure = std::current_exception();
        archive_set_error(zip, EIO, "the output failed");
        return -1;
    }
}

void TZipSink::Check(long result)
{
    if (result == ARCHIVE_OK) return;
    if (!FFailure) {
        const char* reason = archive_error_string(FZip.get());
        FFailure = std::make_exception_ptr(TFileError("Unable to write to file \"" + FFile.Path() + "\": " +
                                                      (reason ? reason : "the zip library failed")));
    }
    std::rethrow_exception(FFailure);
}

void TZipSink::ThrowIfBroken() const
{
    if (FFailure) std::rethrow_exception(FFailure);
    if (FCommitted) throw std::logic_error("a zip sink used after its Commit");
}

void TZipSink::AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes)
{
    bool first = true;
    AddFileInPieces(relativePath, bytes.size(), [&](std::uint8_t*, std::size_t) {
        return std::exchange(first, false) ? bytes : std::span<const std::uint8_t>();
    });
}

void TZipSink::AddFileInPieces(const std::string& relativePath, std::uint64_t size, const TFileReader& read)
{
    ThrowIfBroken();
    const std::string problem = NameProblem(relativePath);
    if (!problem.empty())
        throw TOperationError("Unable to add \"" + Shown(relativePath) + "\" to file \"" + FFile.Path() +
                              "\": " + problem);

    archive_entry* entry = FEntry.get();
    archive_entry_clear(entry);
    archive_entry_set_pathname_utf8(entry, relativePath.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, la_int64_t(size));
    archive_entry_set_mtime(entry, FTime, 0);
    Check(archive_write_header(FZip.get(), entry));
    std::vector<std::uint8_t> room;
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t asked = std::size_t(std::min<std::uint64_t>(left, PieceBytes));
        if (room.size() < asked) room.resize(asked);
        std::span<const std::uint8_t> piece;
        try {
            piece = read(room.data(), asked);
        } catch (...) {
            // The entry is left short: the zip is broken from then on.
            FFailure = std::current_exception();
            throw;
        }
        if (piece.empty() || piece.size() > left) {
            FFailure = std::make_exception_ptr(std::logic_error("a file added in pieces did not come to its size"));
            std::rethrow_exception(FFailure);
        }
        left -= piece.size();
        while (!piece.empty()) {
            const la_ssize_t put = archive_write_data(FZip.get(), piece.data(), piece.size());
            if (put <= 0) Check(put < 0 ? put : ARCHIVE_FATAL);
            piece = piece.subspan(std::size_t(put));
        }
    }
    Check(archive_write_finish_entry(FZip.get()));
}

std::vector<std::string> TZipSink::Commit()
{
    ThrowIfBroken();
    FCommitted = true;
    // The central directory and the last block; then the file in place.
    try {
        Check(archive_write_close(FZip.get()));
    } catch (...) {
        FFile.Discard();
        throw;
    }
    FFile.SetTime(TCommitStamp::Mark().Time());
    FFile.Commit();
    return {FFile.Path()};
}

std::unique_ptr<TPyramidSink> CreateZipSink(const std::string& zipPath)
{
    return std::make_unique<TZipSink>(zipPath);
}
