/*
 * Passes the pixel bytes straight to the output file: Begin has nothing to prepare, and Commit
 * does not check how many came.
 */
#pragma once

#include "core/file_io.hpp"
#include "output/image_output.hpp"

// The RAW file: the bytes as they come, nothing around them.
class TRawImageOutput final : public TImageOutput {
public:
    explicit TRawImageOutput(const std::string& path) : TImageOutput(path), FFile(path) {}

    void Begin(const TImageShape&) override {}
    void Write(const iovec* pieces, std::size_t count) override { FFile.Write(pieces, count); }
    using TImageOutput::Write;
    // No limit, so a caller that trims its writes to this figure trims nothing.
    std::uint64_t BytesWanted() const override { return UINT64_MAX; }
    void Commit() override { FFile.Commit(); }
    void SetTime(const timespec& time) override { FFile.SetTime(time); }

private:
    TOutputFile FFile;
};
