#pragma once

#include "core/file_io.hpp"
#include "core/image_shape.hpp"
#include "core/image_source.hpp"
#include "kro/kro_header.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The pixels of a KRO file, as every reader of them takes them: the
// conversion, the tiler, and any view of the picture. Reads the pixel data
// after the 20-byte header in order, or any rectangle of it (every pixel or
// every n-th), turns samples into the RAW layout in one place, and tells a
// file shorter than its header says the same way to every reader. Its
// stored pixels are the KRO pixels (KroPixelBytes each).
class TKroImageSource final : public TImageSource {
public:
    // Opens the KRO file at `path`, whose accepted header is `header`
    // (sizes and bits in host order). Throws TFileError when it cannot be
    // opened or is shorter than a KRO header. With `keepAlpha`, the pixels
    // given out keep the KRO pixel's fourth sample (Shape().Channels is 4).
    TKroImageSource(const std::string& path, const TKroHeader& header, bool keepAlpha = false);

    const std::string& Path() const override { return FFile.Path(); }
    std::string Kind() const override { return "KRO"; }
    const TImageShape& Shape() const override { return FShape; }
    std::size_t KroPixelBytes() const { return FKroPixelBytes; }
    std::size_t StoredPixelBytes() const override { return FKroPixelBytes; }
    // Whole pixels the file holds after its header, whatever the header
    // says: fewer in a cut file, more when something follows the image.
    std::uint64_t PixelsInFile() const override { return FPixelsInFile; }
    // The complete image rows the file holds, at most the image's height.
    std::uint64_t RowsInFile() const override;
    // The message for a file that holds fewer pixels than its header says
    // (KroShortFileText); empty when every row is there.
    std::string ShortFileText() const override;

    // In order: reads the next bytes of pixel data into `block`, as many as
    // fit and the file holds, and returns how many it read; 0 at the end.
    // A block that holds whole pixels gets whole pixels, but for a cut
    // pixel at the very end. Throws TFileError when reading fails.
    std::size_t ReadNext(std::uint8_t* block, std::size_t size) override;
    // Converts `pixels` KRO pixels at `kro` (as ReadNext gave them) into the
    // RAW layout at `raw` (with alpha when kept); returns the bytes written.
    std::size_t ToRaw(const std::uint8_t* kro, std::size_t pixels, std::uint8_t* raw) const override;

    // Any rectangle: `rows` rows from `top` on, every `step`-th of them, and
    // in each `pixels` pixels from `left` on, every `step`-th of them, into
    // `raw` in the RAW layout (rows one after the other). Reads only the
    // rows it takes. Throws TFileError when reading fails or when a row lies
    // past the end of a cut file (ShortFileText).
    void ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                  std::uint32_t step, std::uint8_t* raw) override;

    // Tells the system that `rows` whole rows from `top` on will be read
    // soon, so that a reader jumping through the file keeps the disk busy
    // while it works on the rows it has. Rows past the image are left out.
    void WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept override;

    // Another source on this file, through a handle and a buffer of its
    // own: a source serves one thread at a time, so a second thread reads
    // through one of these. Throws TFileError when the file cannot be
    // opened again, or when its name now stands for another file.
    TKroImageSource OpenAgain() const;
    bool ReadsRowsAlone() const override { return true; }
    std::unique_ptr<TImageSource> OpenAnother() const override;

    // Closes the file now and reports a failure (the destructor cannot).
    void Close() override { FFile.Close(); }

private:
    TInputFile FFile;
    TKroHeader FHeader;
    TImageShape FShape;
    std::size_t FKroPixelBytes;
    std::uint64_t FPixelsInFile = 0;
    std::vector<std::uint8_t> FRowBuffer;  // one KRO row segment for ReadRect
};
