#pragma once

#include "core/file_io.hpp"
#include "output/image_output.hpp"
#include "output/row_blocks.hpp"
#include "psd/psd_writer.hpp"

#include <optional>

// A Photoshop file of the whole image: a PSD up to 30000 pixels each way, a
// PSB (large document) beyond, its merged image uncompressed and written in
// one pass, a block of rows at a time.
class TPsdImageOutput final : public TImageOutput {
public:
    // Creates the file. Throws TFileError when it cannot be created.
    explicit TPsdImageOutput(const std::string& path, TIccProfileRef profile = nullptr)
        : TImageOutput(path), FFile(path), FProfile(std::move(profile))
    {
    }

    void Begin(const TImageShape& shape) override;
    void Write(const iovec* pieces, std::size_t count) override { FRows->Add(pieces, count, Path()); }
    using TImageOutput::Write;
    std::uint64_t BytesWanted() const override { return FRows ? FRows->BytesWanted() : 0; }
    void Commit() override;
    void SetTime(const timespec& time) override { FFile.SetTime(time); }

private:
    TOutputFile FFile;
    TIccProfileRef FProfile;  // embedded when given
    std::optional<TPsdRowWriter> FWriter;
    std::optional<TRowBlocks> FRows;
};
