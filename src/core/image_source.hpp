#pragma once

#include "core/icc_profile.hpp"
#include "core/image_shape.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The pixels of an input image, as every operation reads them: the
// conversion, the tiler, the preview and the viewer. Each input format
// (src/kro, ...) gives one of these, and OpenImageSource
// (src/input_factory) picks it by the file's content.
//
// Pixels leave a source in its stored layout (StoredPixelBytes each), read
// in order in large blocks, and are turned into the RAW layout one run at a
// time by ToRaw, or straight into the RAW layout for any rectangle: the
// calls work on blocks and rows, never on single pixels.
class TImageSource {
public:
    virtual ~TImageSource() = default;

    virtual const std::string& Path() const = 0;
    // The kind of file, as the user knows it: "KRO", "TIFF", "BigTIFF",
    // "PSD", "PSB", "RAW".
    virtual std::string Kind() const = 0;
    // The image in the RAW layout, channels (and alpha) included.
    virtual const TImageShape& Shape() const = 0;
    // Bytes of one pixel as ReadNext gives it out.
    virtual std::size_t StoredPixelBytes() const = 0;
    // Whole pixels the file holds, whatever its header says: fewer in a cut
    // file, more when something follows the image.
    virtual std::uint64_t PixelsInFile() const = 0;
    // The complete image rows the file holds, at most the image's height.
    virtual std::uint64_t RowsInFile() const = 0;
    // The message for a file that holds fewer pixels than its header says;
    // empty when every row is there.
    virtual std::string ShortFileText() const = 0;
    // The colour profile the file carries, read when it was opened; null
    // when it has none (or its format holds none).
    virtual TIccProfileRef IccProfile() const { return nullptr; }

    // In order: the next stored pixel bytes into `block`, as many as fit
    // and the file holds; returns how many; 0 at the end. A block that
    // holds whole pixels gets whole pixels, but for a cut pixel at the very
    // end. Throws TFileError when reading fails.
    virtual std::size_t ReadNext(std::uint8_t* block, std::size_t size) = 0;
    // Converts `pixels` stored pixels (as ReadNext gave them) into the RAW
    // layout at `raw`; returns the bytes written.
    virtual std::size_t ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const = 0;

    // Any rectangle: `rows` rows from `top` on, every `step`-th of them, and
    // in each `pixels` pixels from `left` on, every `step`-th of them, into
    // `raw` in the RAW layout. Throws TFileError when reading fails or a
    // row lies past the end of a cut file (ShortFileText).
    virtual void ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                          std::uint32_t step, std::uint8_t* raw) = 0;
    // Advice: `rows` whole rows from `top` on will be read soon.
    virtual void WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept = 0;
    // Whether reading a row reads that row alone, no larger band decoded
    // whole: then several handles can share an image's rows without
    // reading anything twice.
    virtual bool ReadsRowsAlone() const { return false; }

    // A smaller copy of the picture that the file also holds (a level of a
    // pyramidal TIFF), for overviews: the smallest of the image's
    // proportions with at least `width` x `height` pixels, on its own
    // handle on the file. Nothing when the file holds none (the default);
    // the caller then reads this source.
    virtual std::unique_ptr<TImageSource> OpenReduced(std::uint64_t /*width*/, std::uint64_t /*height*/)
    {
        return nullptr;
    }

    // Another source on the same file for a second thread (a source serves
    // one thread at a time). Throws TFileError when the file cannot be
    // opened again or its name now stands for another file.
    virtual std::unique_ptr<TImageSource> OpenAnother() const = 0;

    // Closes the file now and reports a failure (the destructor cannot).
    virtual void Close() = 0;
};

// Throws std::invalid_argument unless ReadRect's rectangle (`pixels` x
// `rows` samples from `left`, `top`, every `step`-th) lies inside an image
// of `shape`: what every source checks first.
void CheckRectInside(const TImageShape& shape, std::uint64_t left, std::uint64_t top, std::uint64_t pixels,
                     std::uint64_t rows, std::uint32_t step);
