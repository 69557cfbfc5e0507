#pragma once

#include "core/file_io.hpp"
#include "pyramid/pyramid_sink.hpp"

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <sys/types.h>

struct archive;
struct archive_entry;

// The zip behind CreateZipSink, written by libarchive into a TOutputFile.
// Every file goes out as it is added, in blocks of 1 MiB; libarchive keeps
// only each entry's central directory record (about 70 bytes and the name).
// Zip64 records appear where an entry's size, its offset or the number of
// entries needs them, and nowhere else. libarchive writes each entry's CRC
// in a data descriptor after its bytes (it never goes back in the file).
//
// Entries are regular files, "-rw-r--r--" made on Unix, all with the time
// the sink was made. A name is a path inside the archive, UTF-8, with '/'
// between its parts; one that is not plain ASCII gets the UTF-8 flag. A
// name that is not UTF-8 text, or could land outside the folder the zip is unpacked in (empty,
// absolute, a drive, a ".." part, with '/' or '\' between parts) is
// refused with a TOperationError naming it and the zip, and the archive
// goes on without it.
class TZipSink final : public TPyramidSink {
public:
    // Throws TFileError naming `zipPath` when its hidden file cannot be made.
    explicit TZipSink(const std::string& zipPath);
    ~TZipSink() override;
    TZipSink(const TZipSink&) = delete;
    TZipSink& operator=(const TZipSink&) = delete;

    void AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes) override;
    void AddFileInPieces(const std::string& relativePath, std::uint64_t size, const TFileReader& read) override;
    std::vector<std::string> Commit() override;

private:
    struct TArchiveGone {
        void operator()(archive* zip) const noexcept;
    };
    struct TEntryGone {
        void operator()(archive_entry* entry) const noexcept;
    };

    // libarchive's output: one block to the file, or -1 with the failure
    // kept (libarchive is C: no exception may pass through it).
    static ssize_t WriteBlock(archive* zip, void* sink, const void* block, std::size_t size);
    // Throws what went wrong when libarchive's `result` is not ARCHIVE_OK;
    // the archive is broken from then on.
    void Check(long result);
    void ThrowIfBroken() const;

    TOutputFile FFile;
    std::unique_ptr<archive, TArchiveGone> FZip;
    std::unique_ptr<archive_entry, TEntryGone> FEntry;
    std::time_t FTime = 0;
    std::exception_ptr FFailure;
    bool FCommitted = false;
    bool FDiscarding = false;
};
