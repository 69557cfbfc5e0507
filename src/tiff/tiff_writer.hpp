#pragma once

#include "core/file_io.hpp"
#include "core/icc_profile.hpp"
#include "core/image_shape.hpp"
#include "tiff/tiff_compression.hpp"

#include <cstdint>
#include <string>

typedef struct tiff TIFF;

// An RGB TIFF (or RGBA, its alpha unassociated) of 8 or 16 bits per sample in strips of about 1 MiB, written
// through libtiff in one pass to an output file; a BigTIFF whenever the file
// could pass 4 GiB. 16-bit samples are stored in the machine's byte order,
// as libtiff does, and the header says which. Messages name the file's
// final name; the caller discards the file after a failure.
class TTiffWriter {
public:
    // Sets libtiff up for an image of `shape`. Throws TFileError when TIFF
    // cannot hold the image or libtiff refuses. With `profile`, the TIFF
    // embeds it (tag 34675).
    TTiffWriter(TOutputFile& file, const TImageShape& shape, TTiffCompression compression,
                const TIccProfile* profile = nullptr);
    ~TTiffWriter();
    TTiffWriter(const TTiffWriter&) = delete;
    TTiffWriter& operator=(const TTiffWriter&) = delete;

    // Rows of each strip but perhaps the last.
    std::uint32_t RowsPerStrip() const { return FRowsPerStrip; }
    // Writes the next strip: `rows` whole rows in the RAW layout, which
    // `data` holds and which are changed in place. Throws TFileError.
    void WriteStrip(std::uint8_t* data, std::uint32_t rows);
    // Writes the rest of the TIFF (its directory); the file is then
    // complete, to be committed. Throws TFileError.
    void Finish();

    // What libtiff and the file calls report, for the handlers it calls.
    void NoteLibraryError(const std::string& text);
    void NoteSystemError(int errorNumber) { FSystemError = errorNumber; }
    int Descriptor() const { return FFile.Descriptor(); }

private:
    [[noreturn]] void Throw(const std::string& what);

    TOutputFile& FFile;
    TTiffCompression FCompression;
    std::uint32_t FBits;
    std::uint32_t FRowsPerStrip = 1;
    TIFF* FTiff = nullptr;
    std::uint32_t FNextStrip = 0;
    std::string FLibraryError;
    int FSystemError = 0;
};

// Whether an image of this shape, packed as `compression` packs it at
// worst, could make a file beyond 4 GiB, which only a BigTIFF holds.
bool NeedsBigTiff(const TImageShape& shape, TTiffCompression compression);
