#pragma once

#include "image/image_output.hpp"
#include "image/row_blocks.hpp"

#include <optional>

typedef struct tiff TIFF;

// An RGB TIFF of 8 or 16 bits per sample in strips of about 1 MiB, written
// through libtiff in one pass; a BigTIFF whenever the file could pass 4 GiB.
// 16-bit samples are stored in the machine's byte order, as libtiff does, and
// the header says which.
class TTiffImageOutput final : public TImageOutput {
public:
    // Creates the file. Throws TFileError when it cannot be created.
    TTiffImageOutput(const std::string& path, TTiffCompression compression);
    ~TTiffImageOutput() override;
    TTiffImageOutput(const TTiffImageOutput&) = delete;
    TTiffImageOutput& operator=(const TTiffImageOutput&) = delete;

    void Begin(const TImageShape& shape) override;
    void Write(const iovec* pieces, std::size_t count) override;
    using TImageOutput::Write;
    std::uint64_t BytesWanted() const override;
    void Commit() override;
    bool KeepAsIs() override;

    // What libtiff and the file calls report, for the handlers it calls.
    void NoteLibraryError(const std::string& text);
    void NoteSystemError(int errorNumber) { FSystemError = errorNumber; }
    int Descriptor() const { return FFd; }

private:
    void WriteStrip(std::uint8_t* data, std::uint32_t rows);
    [[noreturn]] void Throw(const std::string& what);
    void Remove() noexcept;

    TTiffCompression FCompression;
    int FFd = -1;
    TIFF* FTiff = nullptr;
    std::optional<TRowBlocks> FStrips;
    std::uint32_t FNextStrip = 0;
    std::uint32_t FBits = 8;
    std::string FLibraryError;
    int FSystemError = 0;
};

// Whether an image of this shape, packed as `compression` packs it at
// worst, could make a file beyond 4 GiB, which only a BigTIFF holds.
bool NeedsBigTiff(const TImageShape& shape, TTiffCompression compression);
