#pragma once

#include "pyramid/pyramid_sink.hpp"
#include "pyramid/zip_output.hpp"

#include <cstdint>
#include <exception>
#include <string>

// The zip behind CreateZipSink, written by minizip (Debian's libminizip)
// through a TZipOutput: every file goes out as it is added, minizip keeping
// only its central directory record (46 bytes and the name); Zip64 records
// appear where an entry's size, its offset or the number of entries needs
// them, and nowhere else. All entries carry the time the sink was made.
//
// A name is a path inside the archive, UTF-8, '/' between its parts (such
// names get the UTF-8 flag when not plain ASCII). A name that could land
// outside the folder the zip is unpacked in (absolute, a drive, a ".."
// part, with '/' or '\' between parts) is refused with a TOperationError
// naming it and the zip; the archive goes on without it.
class TZipSink final : public TPyramidSink {
public:
    explicit TZipSink(const std::string& zipPath);
    ~TZipSink() override;
    TZipSink(const TZipSink&) = delete;
    TZipSink& operator=(const TZipSink&) = delete;

    void AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes) override;
    std::vector<std::string> Commit() override;

private:
    // Throws what went wrong when minizip gave `result` other than ZIP_OK.
    void Check(int result);

    TZipOutput FOutput;
    void* FZip = nullptr;  // minizip's zipFile
    std::uint32_t FDosTime = 0;
    // After a failure the archive is broken: every later call throws this.
    std::exception_ptr FFailure;
};
