#pragma once

#include "core/errors.hpp"
#include "output/image_output.hpp"
#include "output/output_names.hpp"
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

// Why an image `width` pixels wide makes no pyramid on this computer,
// whatever its tiles (even the smallest pyramid's rows would take more
// memory than one output may hold), or "". The image is at fault then, not
// the options.
std::string PyramidWidthFault(std::uint64_t width);

// What is wrong with making the pyramid of an image `width` x `height`
// pixels with these options, naming the options to change, or "": the
// tiles under way would hold more than MostTileBytes. An image that no
// options can help (PyramidWidthFault) is left to that fault.
std::string PyramidSizeFault(TImageFormat format, const TPyramidOptions& options, std::uint64_t width,
                             std::uint64_t height, std::uint32_t samples = 3);

// Thrown where PyramidSizeFault refuses the options for the image: the
// user asked for what cannot be bounded (wrong usage, not a failure of the
// file), and nothing was written.
class TPyramidOptionsError : public TFileError {
public:
    using TFileError::TFileError;
};

// A web pyramid of the whole image with its viewer page, fed with the image
// in the RAW layout (16-bit samples give their high byte), written through a
// sink that puts it in place on Commit. An image with alpha (four samples)
// makes RGBA tiles in PNG and WebP, and JPEG tiles of it put over the
// options' background (each 8-bit sample: colour x alpha + background x
// (1 - alpha), rounded to nearest).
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
    TIccProfileRef FProfile;  // every tile embeds it when given
    TImageFormat FFormat;
    TBackground FBackground;
    bool FOverBackground = false;  // four samples in, three out
    std::string FFolder;  // the folder the pyramid goes in, "" or ending in '/'
    std::string FName;    // "NAME_WXH", "NAME_WXH_iiif", "NAME_WXH_zoomify"
    std::unique_ptr<TPyramidSink> FSink;
    std::optional<TPyramidGeometry> FGeometry;
    std::unique_ptr<TPyramidWriter> FWriter;
    std::uint32_t FBits = 8;
    std::size_t FInRowBytes = 0;
    std::vector<std::uint8_t> FStage;  // 16-bit or put over the background: the row coming in
    std::uint8_t* FRow = nullptr;      // 8-bit: the row coming in, in the writer's ring
    std::size_t FFilled = 0;
    std::uint64_t FBytesLeft = 0;
    std::vector<std::string> FCommitted;
};
