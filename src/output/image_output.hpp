#pragma once

#include "core/icc_profile.hpp"
#include "core/background.hpp"
#include "core/image_shape.hpp"
#include "output/pyramid_options.hpp"
#include "tiff/tiff_compression.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/uio.h>
#include <vector>

// The formats a whole image (the conversion's or the merge's) can be saved
// in. RAW is the program's own headerless layout; TIFF and PSB (a PSD when
// both sides are at most 30000 pixels) open in other programs by themselves.
// Deep Zoom, IIIF and Zoomify are web pyramids: many tiles at every scale,
// for zoomable viewers in a browser.
enum class TImageFormat { Raw, Tiff, Psb, Dzi, Iiif, Zoomify };

struct TImageOutputOptions {
    TImageFormat Format = TImageFormat::Raw;
    TTiffCompression Compression = TTiffCompression::None;  // TIFF only
    // Not RAW: the input's fourth sample (the conversion's) or the tiles'
    // transparency (the merge's) kept as unassociated alpha (RAW files are
    // RGB), in JPEG pyramid tiles as the picture put over the background.
    bool Alpha = false;
    TPyramidOptions Pyramid = {};                           // web pyramids only
    // The colour profile embedded in TIFF, Photoshop and pyramid tiles
    // (RAW files carry none). The operations resolve the input's own
    // before they make the output, which embeds Profile.Given.
    TProfileChoice Profile = {};
    // An earlier output of its name that was changed since Tessaran wrote
    // it (output_factory/changed_output.hpp) is replaced too, not refused.
    bool ReplaceChanged = false;
    // Web pyramids of JPEG tiles: what the alpha kept is put over.
    TBackground Background = {};
};

bool IsPyramidFormat(TImageFormat format);

// A format as the window offers it in its "Save as" choices.
struct TImageFormatChoice {
    TImageFormat Format;
    const char* Name;  // "RAW", "TIFF", "PSB", "Deep Zoom", ...
};

// The formats offered for a whole image, in the order shown; the
// conversion's and the merge's choices are both filled from it.
const std::vector<TImageFormatChoice>& ImageFormatChoices();

// One whole image being written, fed with bytes in the RAW layout, in any
// pieces. The file is written under a hidden name and takes its own name on
// Commit, replacing a file of that name only then: destroying an output that
// was not committed removes what it wrote and leaves an earlier file alone.
class TImageOutput {
public:
    virtual ~TImageOutput() = default;

    // The shape, once the operation knows it (the merge learns the sample
    // width only from its first tile). No pixels come before it.
    virtual void Begin(const TImageShape& shape) = 0;
    // The next bytes of the image. Throws TFileError when writing fails, or
    // when more bytes come than an image of a fixed size holds.
    virtual void Write(const iovec* pieces, std::size_t count) = 0;
    void Write(const void* data, std::size_t size);
    // Bytes the output still takes: a RAW file takes whatever comes, the
    // other formats exactly the image's bytes.
    virtual std::uint64_t BytesWanted() const = 0;
    // Finishes the file and gives it its name. Throws TFileError when
    // pixels are missing or the file cannot be finished; what was written is
    // then removed.
    virtual void Commit() = 0;
    // The modification time the file takes as it is put in place (its
    // commit stamp, core/commit_stamp.hpp). A pyramid stamps its own files
    // with Tessaran's mark whatever it is given, and keeps this one.
    virtual void SetTime(const timespec&) {}

    const std::string& Path() const { return FPath; }

protected:
    explicit TImageOutput(std::string path) : FPath(std::move(path)) {}

private:
    std::string FPath;
};
