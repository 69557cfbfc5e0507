#pragma once

#include "image/image_output.hpp"
#include "pyramid/pyramid_geometry.hpp"
#include "pyramid/pyramid_sink.hpp"
#include "pyramid/pyramid_writer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The tile size and overlap the options give for `format`, defaults
// resolved.
struct TPyramidShape {
    TPyramidLayout Layout = TPyramidLayout::DeepZoom;
    std::uint32_t TileSize = 254;
    std::uint32_t Overlap = 1;
};
TPyramidShape ResolvePyramidShape(TImageFormat format, const TPyramidOptions& options);

// What is wrong with the pyramid options for `format`, naming the option
// ("--tile-size must be 1 to 8192"), or "" when they fit. Options other
// than the defaults with a format that is no pyramid are wrong too.
std::string PyramidOptionsFault(TImageFormat format, const TPyramidOptions& options);

// The memory a pyramid of an image `width` pixels wide holds at most while
// it is made: it grows with the width and the tile size, never with the
// height.
std::uint64_t PyramidBytesForWidth(std::uint64_t width, const TPyramidShape& shape);
// Why an image `width` pixels wide makes no pyramid on this computer (its
// tile rows would take more memory than one output may hold), or "".
std::string PyramidWidthFault(std::uint64_t width, const TPyramidShape& shape);

// The viewer page written beside the pyramid at `path` (the .dzi file or
// the folder): "/d/city_300X200.dzi" gives "/d/city_300X200.html". "" when
// the options write no pyramid, or a zip, which holds its page.
std::string PyramidPagePath(const std::string& path, const TImageOutputOptions& options);

// A web pyramid of the whole image with its viewer page, fed with the image
// in the RAW layout (16-bit samples give their high byte), written through a
// sink that puts it in place on Commit.
class TPyramidImageOutput final : public TImageOutput {
public:
    // `path`: the .dzi file, the pyramid's folder or the zip. Throws
    // TFileError naming it when its hidden place cannot be made.
    TPyramidImageOutput(const std::string& path, const TImageOutputOptions& options);
    ~TPyramidImageOutput() override;

    void Begin(const TImageShape& shape) override;
    void Write(const iovec* pieces, std::size_t count) override;
    using TImageOutput::Write;
    std::uint64_t BytesWanted() const override { return FBytesLeft; }
    void Commit() override;
    bool KeepAsIs() override;

    // The files that appeared on Commit, the main one first.
    const std::vector<std::string>& Committed() const { return FCommitted; }

private:
    template <class TStep>
    void OrDiscard(TStep&& step);
    void Discard() noexcept;
    void Take(const std::uint8_t* data, std::size_t size);
    TViewerPageSource PageSource(const std::string& iiifInfo) const;

    TPyramidShape FShape;
    TPyramidOptions FOptions;
    std::string FFolder;  // the folder the pyramid goes in, "" or ending in '/'
    std::string FName;    // "NAME_WXH"
    std::unique_ptr<TPyramidSink> FSink;
    std::optional<TPyramidGeometry> FGeometry;
    std::unique_ptr<TPyramidWriter> FWriter;
    std::uint32_t FBits = 8;
    std::size_t FInRowBytes = 0;
    std::vector<std::uint8_t> FStage;  // 16-bit: the row coming in
    std::uint8_t* FRow = nullptr;      // 8-bit: the row coming in, in the writer's ring
    std::size_t FFilled = 0;
    std::uint64_t FBytesLeft = 0;
    std::vector<std::string> FCommitted;
};
