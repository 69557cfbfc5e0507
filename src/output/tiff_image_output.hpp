#pragma once

#include "core/file_io.hpp"
#include "output/image_output.hpp"
#include "output/row_blocks.hpp"
#include "tiff/tiff_writer.hpp"

#include <optional>

// The TIFF of the whole image: the bytes gathered into strips of whole rows
// for the TIFF writer.
class TTiffImageOutput final : public TImageOutput {
public:
    // Creates the file. Throws TFileError when it cannot be created.
    TTiffImageOutput(const std::string& path, TTiffCompression compression, TIccProfileRef profile = nullptr)
        : TImageOutput(path), FFile(path), FCompression(compression), FProfile(std::move(profile))
    {
    }

    void Begin(const TImageShape& shape) override;
    void Write(const iovec* pieces, std::size_t count) override;
    using TImageOutput::Write;
    std::uint64_t BytesWanted() const override { return FStrips ? FStrips->BytesWanted() : 0; }
    void Commit() override;
    void SetTime(const timespec& time) override { FFile.SetTime(time); }

private:
    // Runs `step`; when it fails, the file goes before the error is passed
    // on.
    template <class TStep>
    void OrDiscard(TStep&& step);

    TOutputFile FFile;
    TTiffCompression FCompression;
    TIccProfileRef FProfile;  // embedded when given
    std::optional<TTiffWriter> FWriter;
    std::optional<TRowBlocks> FStrips;
};
