#pragma once

#include "core/file_io.hpp"
#include "core/image_shape.hpp"
#include "core/image_source.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Tessaran's own RAW files as an input: no header, the size in the name
// ("scan_2000X1000.raw", or a tile's "scan_500X400_x3y2.raw"), 8 or 16
// bits as the file's length says.

// The width and height a RAW file's name gives; nothing when the name does
// not end in "_WxH.raw" or "_WxH_xCyR.raw" (".RAW" too) or a side is 0.
struct TRawNamedSize {
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
};
std::optional<TRawNamedSize> RawSizeFromName(const std::string& path);

// The depth of a RAW file of `fileSize` bytes whose name says `size`: 8
// when it holds 3 bytes a pixel, 16 when 6; otherwise the text that
// refuses it, with both numbers ("... is 1000 bytes long, but 20 x 10
// pixels take 600 bytes at 8 bits or 1200 at 16").
struct TRawDepthCheck {
    std::uint32_t Bits = 0;  // 0 when refused
    std::string Refusal;
};
TRawDepthCheck CheckRawDepth(const std::string& path, const TRawNamedSize& size, std::int64_t fileSize);

// The pixels of a RAW file, already in the RAW layout: read in order, or
// any rectangle of it.
class TRawImageSource final : public TImageSource {
public:
    // Opens the RAW file at `path` of `shape` (from its name and length).
    // Throws TFileError when it cannot be opened.
    TRawImageSource(const std::string& path, const TImageShape& shape);

    const std::string& Path() const override { return FFile.Path(); }
    std::string Kind() const override { return "RAW"; }
    const TImageShape& Shape() const override { return FShape; }
    std::size_t StoredPixelBytes() const override { return FShape.PixelBytes(); }
    std::uint64_t PixelsInFile() const override { return FPixelsInFile; }
    std::uint64_t RowsInFile() const override;
    std::string ShortFileText() const override;

    std::size_t ReadNext(std::uint8_t* block, std::size_t size) override;
    std::size_t ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const override;
    void ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                  std::uint32_t step, std::uint8_t* raw) override;
    void WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept override;
    bool ReadsRowsAlone() const override { return true; }
    std::unique_ptr<TImageSource> OpenAnother() const override;
    void Close() override { FFile.Close(); }

private:
    TInputFile FFile;
    TImageShape FShape;
    std::uint64_t FPixelsInFile = 0;
    std::vector<std::uint8_t> FRowBuffer;  // one row segment for ReadRect with a step
};
