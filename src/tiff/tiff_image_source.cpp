/*
 * Reads one image of a TIFF through libtiff, in order or as rectangles, with libtiff's file calls
 * led back to the source's own input file. Decoding goes by bands, a strip or a row of tiles:
 * DecodeBand fills FBand with one and notes which columns are done, so both ways of reading share
 * it. Rows of uncompressed strips can skip that and come straight from the file. Callbacks only
 * note errors, which are thrown once libtiff has returned. Buffers and the libtiff handle are
 * unlocked, so tiles decoded side by side need a separate source for each helper.
 */
#include "tiff/tiff_image_source.hpp"

#include "core/errors.hpp"
#include "core/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tiffio.h>
#include <utility>

namespace {

// A band (a strip, or a row of tiles) decoded is held whole: one of more
// than this is a file Tessaran cannot read in bounded memory.
constexpr std::uint64_t MaxBandBytes = 1ull << 30;

// The handle is the `this` given to TIFFClientOpenExt. Calls arrive while the constructor is still
// running, so what the callbacks use must be set up before the open.
TTiffImageSource& SourceOf(thandle_t handle)
{
    return *static_cast<TTiffImageSource*>(handle);
}

// ---- libtiff's file calls, on our input file. No exception may pass
// through libtiff: a failure is noted and reported as -1.

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    TTiffImageSource& source = SourceOf(handle);
    try {
        // The input file is read at explicit offsets, so libtiff's idea of a current position
        // lives in the source and is moved on here by the bytes really got.
        const std::size_t got = source.File().ReadAt(std::int64_t(source.Position()), data, std::size_t(size));
        source.Position() += got;
        TTiffImageSource::BytesReadFromFiles += got;
        return tmsize_t(got);
    } catch (const std::exception& error) {
        source.NoteFileError(error.what());
        return -1;
    }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    TTiffImageSource& source = SourceOf(handle);
    try {
        // Seeking only changes a number; the file is asked just for its size. Offsets are unsigned
        // and the sum wraps, so a step back works: from 100, an offset of 2^64 - 20 leads to 80.
        const std::uint64_t base = whence == SEEK_SET   ? 0
                                   : whence == SEEK_CUR ? source.Position()
                                                        : std::uint64_t(source.File().Size());
        source.Position() = base + offset;
        return source.Position();
    } catch (const std::exception& error) {
        source.NoteFileError(error.what());
        return toff_t(-1);
    }
}

// Tiles decoded side by side: at most this many helpers besides the caller.
constexpr unsigned MaxTileHelpers = 8;

// One band's tiles handed out to the caller and its helpers, a tile at a
// time. A helper's task that starts after every tile is taken touches
// nothing but this (the caller has gone on).
struct TTileRowJob {
    // Guards Running and Failure. Tiles are taken through the atomic Next without it.
    std::mutex Guard;
    std::condition_variable Ended;
    std::vector<std::uint32_t> Columns;
    std::uint64_t Band = 0;
    // The caller's band buffer. Helpers write to it without a lock because each tile covers its
    // own columns.
    std::uint8_t* To = nullptr;
    std::atomic<std::size_t> Next{0};
    unsigned Running = 0;  // helpers decoding
    std::exception_ptr Failure;

    // Next can pass the end, since every thread that looks for more work adds one before it finds
    // none.
    bool AllTaken() const { return Next.load() >= Columns.size(); }
};

// The input file closes itself.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle)
{
    try {
        return toff_t(SourceOf(handle).File().Size());
    } catch (const std::exception& error) {
        SourceOf(handle).NoteFileError(error.what());
        // An unsigned size has no room for -1, so a failure looks like an empty file and the noted
        // error tells the reason.
        return 0;
    }
}

// 0 says the file cannot be mapped, which leaves libtiff to read through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Returning 1 tells libtiff that the message is dealt with, so it does not go on to the global
// handler. Longer texts are cut at 511 characters.
int ErrorHandler(TIFF*, void* user, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<TTiffImageSource*>(user)->NoteLibraryError(text);
    return 1;
}

// libtiff warns of tags it does not know and of slips it mends: neither
// changes the pixels.
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

TTiffImageSource::TTiffImageSource(const std::string& path, bool keepAlpha)
    : TTiffImageSource(path, keepAlpha, TTiffDirectoryPlace{})
{
}

TTiffImageSource::TTiffImageSource(const std::string& path, bool keepAlpha, const TTiffDirectoryPlace& place)
    : FFile(path), FKeepAlpha(keepAlpha), FPlace(place)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, this);
    // A corrupt file's sizes do not make libtiff take all memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(MaxBandBytes));
    FTiff = TIFFClientOpenExt(path.c_str(), "rm", this, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                              UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!FTiff) {
        if (!FFileError.empty()) throw TFileError(FFileError);
        throw TOperationError("\"" + path + "\" is not a TIFF file that can be read: " +
                              (FLibraryError.empty() ? "libtiff cannot open it" : FLibraryError));
    }
    FBigTiff = TIFFIsBigTIFF(FTiff);

    // Opening leaves libtiff in the first directory, so only another place needs a move.
    if ((place.Index != 0 || place.SubIfdOffset != 0) && !SetTiffDirectory(FTiff, place)) {
        TIFFClose(std::exchange(FTiff, nullptr));
        if (!FFileError.empty()) throw TFileError(FFileError);
        throw TOperationError("\"" + path + "\" no longer holds the smaller image it held");
    }

    const TTiffTags tags = ReadTiffTags(FTiff);
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(FTiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(FTiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(FTiff, TIFFTAG_PLANARCONFIG, &planar);

    ReadIccProfile();

    const TTiffLayoutCheck check = CheckTiffLayout(tags);
    if (!check.Refusal.empty()) Refuse(check.Refusal);
    FLayout = check.Layout;
    // Later steps divide by the width, and std::clamp below needs a height of at least 1.
    if (width == 0 || height == 0) Refuse("an image of no pixels");
    if (!TIFFIsCODECConfigured(tags.Compression))
        Refuse("samples compressed by method " + std::to_string(tags.Compression));
    // libtiff turns JPEG's YCbCr into RGB itself.
    if (tags.Compression == COMPRESSION_JPEG && tags.Photometric == PHOTOMETRIC_YCBCR &&
        !TIFFSetField(FTiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        Refuse("JPEG-compressed YCbCr colours that libtiff does not turn into RGB");

    // FShape describes the raw output, FLayout the stored pixels: the channel count here follows
    // keepAlpha, however many samples the file has.
    FShape = {width, height, FLayout.Bits, keepAlpha ? RawChannels + 1 : RawChannels};
    // With a single sample, separate planes and interleaved pixels lie alike, so such a file takes
    // the simpler path.
    FPlanar = planar == PLANARCONFIG_SEPARATE && FLayout.Samples > 1;
    FTiled = TIFFIsTiled(FTiff);
    FCompressed = tags.Compression != COMPRESSION_NONE;
    if (FTiled) {
        TIFFGetField(FTiff, TIFFTAG_TILEWIDTH, &FTileWidth);
        TIFFGetField(FTiff, TIFFTAG_TILELENGTH, &FTileLength);
        if (FTileWidth == 0 || FTileLength == 0) Refuse("tiles of no pixels");
        FBandRows = FTileLength;
        // Rounded up: 1000 pixels in tiles of 256 make 4 columns, the last with 232 pixels of the
        // image.
        FTileColumns = std::uint32_t((std::uint64_t(width) + FTileWidth - 1) / FTileWidth);
    } else {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(FTiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The format's default is 4294967295 rows, one strip for the whole image, which becomes
        // the height here. A 0 becomes 1, as bands are found by dividing by this.
        FBandRows = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    }
    // Tiles may be longer than the image: with tiles of 256 rows and an image of 100, a band has
    // 100 rows, while FTileLength stays 256 because libtiff decodes whole tiles.
    FBandRows = std::min(FBandRows, height);
    // Both sizes matter, as a tile is decoded with its padding: a 100 x 100 image in one tile of
    // 40000 x 40000 has a tiny band but a tile beyond the limit.
    const std::uint64_t bandBytes = std::uint64_t(width) * FBandRows * FLayout.PixelBytes();
    const std::uint64_t tileBytes =
        FTiled ? std::uint64_t(FTileWidth) * FTileLength * (FPlanar ? FLayout.SampleBytes() : FLayout.PixelBytes()) : 0;
    if (bandBytes > MaxBandBytes || tileBytes > MaxBandBytes)
        Refuse(std::string(FTiled ? "tiles" : "strips") + " of " + std::to_string(FBandRows) + " rows of " +
               std::to_string(width) + " pixels, more than " + std::to_string(MaxBandBytes >> 20) +
               " MiB to decode at once");
    // Such rows are read where they lie: a preview of a few rows of each
    // strip reads just those.
    FRowsAsStored = !FTiled && !FPlanar && !FCompressed && FBandRows > 1;
    // Must come last: it relies on the band rows, planes and tile columns settled above.
    CountRowsInFile();
}

// Kept from band to band, so that the file is opened again and its tags read only once per helper.
// A libtiff handle serves one thread at a time, hence a whole source for each.
struct TTiffImageSource::TTileHelpers {
    std::vector<std::unique_ptr<TTiffImageSource>> Sources;
    TTaskGroup Tasks;  // last: its tasks end before the sources go

    // Decodes the job's tiles with `source` until none is left to take.
    static void DecodeTaken(TTileRowJob& job, TTiffImageSource& source)
    {
        // The increment hands each index to exactly one thread; an index past the end means there
        // is nothing left.
        for (std::size_t n; (n = job.Next++) < job.Columns.size();) {
            try {
                source.DecodeTileInto(job.Band, job.Columns[n], job.To);
            } catch (...) {
                std::lock_guard lock(job.Guard);
                if (!job.Failure) job.Failure = std::current_exception();
                // Stops further tiles from being taken. Those already begun are finished, and the
                // first failure is the one kept.
                job.Next = job.Columns.size();
            }
        }
    }
};

TTiffImageSource::~TTiffImageSource()
{
    if (FTiff) TIFFClose(FTiff);
}

// Closes libtiff before throwing because the constructor calls this, and an exception leaving a
// constructor does not run the class's destructor.
void TTiffImageSource::Refuse(const std::string& what)
{
    if (FTiff) TIFFClose(std::exchange(FTiff, nullptr));
    throw TOperationError("\"" + Path() + "\" holds " + what + ", which Tessaran does not read");
}

// Tag 34675. A profile that fails the check, or is larger than any real
// one, is not passed on to the outputs: they would carry a broken one.
void TTiffImageSource::ReadIccProfile()
{
    std::uint32_t size = 0;
    const void* data = nullptr;
    if (!TIFFGetField(FTiff, TIFFTAG_ICCPROFILE, &size, &data) || data == nullptr || size > MaxIccProfileBytes) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!IccProfileFault({bytes, size}).empty()) return;
    // The bytes belong to libtiff and last no longer than its directory, so they are copied.
    auto profile = std::make_shared<TIccProfile>();
    profile->Bytes.assign(bytes, bytes + size);
    FIccProfile = std::move(profile);
}

// The first message is kept, being nearest the cause. It stays until ThrowReadError or
// CountRowsInFile clears it.
void TTiffImageSource::NoteLibraryError(const std::string& text)
{
    if (FLibraryError.empty()) FLibraryError = text;
}

void TTiffImageSource::NoteFileError(const std::string& text)
{
    if (FFileError.empty()) FFileError = text;
}

// A file error goes before libtiff's text, since a failed read is what makes libtiff give up.
void TTiffImageSource::ThrowReadError()
{
    std::string text = !FFileError.empty() ? FFileError
                                           : "Unable to read file \"" + Path() + "\": " +
                                                 (FLibraryError.empty() ? "libtiff cannot decode it" : FLibraryError);
    // The next failure tells its own reason.
    FFileError.clear();
    FLibraryError.clear();
    throw TFileError(text);
}

std::string TTiffImageSource::Kind() const
{
    return FBigTiff ? "BigTIFF" : "TIFF";
}

// The last band may be shorter: 1000 rows in bands of 256 give 256, 256, 256 and 232. The band
// must begin inside the image, or the subtraction wraps.
std::uint32_t TTiffImageSource::RowsOfBand(std::uint64_t band) const
{
    return std::uint32_t(std::min<std::uint64_t>(FBandRows, FShape.Height - BandTop(band)));
}

// Strips of separate planes are numbered plane after plane: with 4 bands, band 1 of plane 2 is
// strip 1 + 2 * 4 = 9. For tiles libtiff wants pixel coordinates, hence the multiplied column.
std::uint32_t TTiffImageSource::StrileOf(std::uint64_t band, std::uint32_t plane, std::uint32_t column) const
{
    const std::uint64_t bands = (FShape.Height + FBandRows - 1) / FBandRows;
    return FTiled ? TIFFComputeTile(FTiff, column * FTileWidth, std::uint32_t(BandTop(band)), 0, std::uint16_t(plane))
                  : std::uint32_t(band + plane * bands);
}

// Rows count only up to the first band with a part missing, even if later bands are whole: with
// bands of 256 rows and a fault in band 2, 512 rows are there.
void TTiffImageSource::CountRowsInFile()
{
    // A band is there when each of its strips or tiles lies inside the file.
    const std::uint64_t size = std::uint64_t(FFile.Size());
    const std::uint64_t bands = (FShape.Height + FBandRows - 1) / FBandRows;
    const std::uint32_t planes = FPlanar ? FLayout.Samples : 1;
    FRowsInFile = FShape.Height;
    for (std::uint64_t band = 0; band < bands; ++band)
        for (std::uint32_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t column = 0; column < FTileColumns; ++column) {
                const std::uint32_t index = StrileOf(band, plane, column);
                int fault = 0;
                const std::uint64_t offset = TIFFGetStrileOffsetWithErr(FTiff, index, &fault);
                const std::uint64_t bytes = fault ? 0 : TIFFGetStrileByteCountWithErr(FTiff, index, &fault);
                // Compared by subtraction, because offset + bytes from a damaged file could
                // overflow; the test before it keeps size - offset from wrapping.
                if (fault || bytes == 0 || offset > size || bytes > size - offset) {
                    FRowsInFile = BandTop(band);
                    // Asking may have left a libtiff message, which would otherwise be given as
                    // the reason for a later, unrelated failure.
                    FLibraryError.clear();
                    return;
                }
            }
}

std::string TTiffImageSource::ShortFileText() const
{
    if (FRowsInFile >= FShape.Height) return "";
    return "The TIFF file \"" + Path() + "\" holds fewer pixels than its header says (" +
           std::to_string(FShape.Width) + " x " + std::to_string(FShape.Height) +
           "): " + std::to_string(FShape.Height - FRowsInFile) + " of its " + std::to_string(FShape.Height) +
           " rows are missing";
}

void TTiffImageSource::DecodeStrips(std::uint64_t band)
{
    const std::uint32_t rows = RowsOfBand(band);
    const std::size_t pixels = std::size_t(FShape.Width) * rows;
    if (!FPlanar) {
        const tmsize_t wanted = tmsize_t(pixels * FLayout.PixelBytes());
        // A strip that decodes to fewer bytes than its rows need is an error, so FBand is not used
        // half filled.
        if (TIFFReadEncodedStrip(FTiff, std::uint32_t(band), FBand.data(), wanted) != wanted) ThrowReadError();
        return;
    }
    // One strip per sample: each put in its place among the others.
    const std::uint64_t bands = (FShape.Height + FBandRows - 1) / FBandRows;
    const std::size_t sampleBytes = FLayout.SampleBytes(), pixelBytes = FLayout.PixelBytes();
    const tmsize_t wanted = tmsize_t(pixels * sampleBytes);
    FChunk.resize(std::size_t(wanted));
    for (std::uint32_t plane = 0; plane < FLayout.Samples; ++plane) {
        if (TIFFReadEncodedStrip(FTiff, std::uint32_t(band + plane * bands), FChunk.data(), wanted) != wanted)
            ThrowReadError();
        std::uint8_t* to = FBand.data() + plane * sampleBytes;
        // With samples of 2 bytes and pixels of 6, pixel 3 of plane 2 goes to byte 3 * 6 + 2 * 2 =
        // 22 of the band.
        for (std::size_t p = 0; p < pixels; ++p) std::memcpy(to + p * pixelBytes, &FChunk[p * sampleBytes], sampleBytes);
    }
}

// The caller decodes too, so the band gets done even if no helper ever starts. `columns` must not
// be empty, as its size less one limits the helpers.
void TTiffImageSource::DecodeTilesTogether(std::uint64_t band, const std::vector<std::uint32_t>& columns)
{
    if (!FHelpers) {
        FHelpers = std::make_unique<TTileHelpers>();
        const unsigned wanted = std::min(MaxTileHelpers, FHelpers->Tasks.Threads());
        // Tried once: FHelpers exists from here on, so after a failure the helpers already opened
        // are the ones used until Close.
        try {
            for (unsigned n = 0; n < wanted; ++n)
                FHelpers->Sources.emplace_back(static_cast<TTiffImageSource*>(OpenAnother().release()));
        } catch (const TOperationError&) {
            // Fewer helpers, or none: this source decodes what is left.
        }
    }
    // Shared with the tasks, since one may start after this method has returned.
    auto job = std::make_shared<TTileRowJob>();
    job->Columns = columns;
    job->Band = band;
    job->To = FBand.data();
    const std::size_t helpers = std::min(FHelpers->Sources.size(), columns.size() - 1);
    for (std::size_t n = 0; n < helpers; ++n)
        FHelpers->Tasks.Run([job, helper = FHelpers->Sources[n].get()] {
            {
                std::lock_guard lock(job->Guard);
                // Checked and counted under the same lock, so the caller cannot see Running at 0
                // in between. A late task leaves without touching its source or FBand, which may
                // already serve the next band.
                if (job->AllTaken()) return;
                ++job->Running;
            }
            TTileHelpers::DecodeTaken(*job, *helper);
            std::lock_guard lock(job->Guard);
            --job->Running;
            job->Ended.notify_all();
        });
    TTileHelpers::DecodeTaken(*job, *this);
    // Every tile is taken; the helpers still at work finish theirs.
    std::unique_lock lock(job->Guard);
    job->Ended.wait(lock, [&] { return job->Running == 0; });
    // Rethrown only after the helpers have stopped, as they write into FBand until then.
    if (job->Failure) std::rethrow_exception(job->Failure);
}

// Decodes into this source's FChunk and writes only its own columns of `to`, a band as wide as the
// image. That lets several sources fill one band together.
void TTiffImageSource::DecodeTileInto(std::uint64_t band, std::uint32_t column, std::uint8_t* to)
{
    const std::uint32_t rows = RowsOfBand(band);
    const std::uint64_t x0 = std::uint64_t(column) * FTileWidth;
    // Cut at the image's right edge: with tiles of 256, column 3 of a 1000 pixel wide image starts
    // at 768 and gives 232 pixels.
    const std::size_t across = std::size_t(std::min<std::uint64_t>(FTileWidth, FShape.Width - x0));
    const std::size_t sampleBytes = FLayout.SampleBytes(), pixelBytes = FLayout.PixelBytes();
    const std::size_t tilePixel = FPlanar ? sampleBytes : pixelBytes;
    // A whole tile, even where it passes the image's last row.
    const tmsize_t wanted = tmsize_t(std::size_t(FTileWidth) * FTileLength * tilePixel);
    FChunk.resize(std::size_t(wanted));
    const std::uint32_t planes = FPlanar ? FLayout.Samples : 1;
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        if (TIFFReadTile(FTiff, FChunk.data(), std::uint32_t(x0), std::uint32_t(BandTop(band)), 0,
                         std::uint16_t(plane)) != wanted)
            ThrowReadError();
        for (std::uint32_t r = 0; r < rows; ++r) {
            // Rows lie a tile's width apart here but an image's width apart in the band, so
            // padding to the right is skipped.
            const std::uint8_t* from = FChunk.data() + std::size_t(r) * FTileWidth * tilePixel;
            std::uint8_t* into = to + (std::size_t(r) * FShape.Width + x0) * pixelBytes;
            if (!FPlanar) {
                std::memcpy(into, from, across * pixelBytes);
                continue;
            }
            into += plane * sampleBytes;
            for (std::size_t p = 0; p < across; ++p)
                std::memcpy(into + p * pixelBytes, from + p * sampleBytes, sampleBytes);
        }
    }
}

// Makes ready the columns that `pixels` from `left` touch. The rest of FBand may hold bytes of an
// earlier band, and only FColumnsDone tells them apart. Strips count as the single column 0 and
// are decoded whole.
void TTiffImageSource::DecodeBand(std::uint64_t band, std::uint64_t left, std::uint64_t pixels)
{
    if (!FTiff) throw std::logic_error("TTiffImageSource: read after Close");
    if (BandTop(band) >= FRowsInFile) throw TFileError(ShortFileText());
    if (band != FBandIndex) {
        FBandIndex = band;
        FColumnsDone.assign(FTileColumns, false);
        FBand.resize(std::size_t(FShape.Width * FBandRows * FLayout.PixelBytes()));
    }
    const std::uint32_t first = FTiled ? std::uint32_t(left / FTileWidth) : 0;
    // Found from the last pixel, not the one after: 312 pixels from 200 end at 511, column 1 with
    // tiles of 256. The max keeps a count of 0 from wrapping.
    const std::uint32_t last = FTiled ? std::uint32_t((left + std::max<std::uint64_t>(pixels, 1) - 1) / FTileWidth) : 0;
    if (FCompressed && last > first) {
        // Several compressed tiles: decoded side by side.
        std::vector<std::uint32_t> columns;
        for (std::uint32_t column = first; column <= last; ++column)
            if (!FColumnsDone[column]) columns.push_back(column);
        if (columns.size() > 1) {
            DecodeTilesTogether(band, columns);
            // Not reached after a failure, so those columns stay unmarked and a later read decodes
            // them again.
            for (const std::uint32_t column : columns) FColumnsDone[column] = true;
            return;
        }
    }
    for (std::uint32_t column = first; column <= last; ++column) {
        if (FColumnsDone[column]) continue;
        if (FTiled)
            DecodeTile(band, column);
        else
            DecodeStrips(band);
        FColumnsDone[column] = true;
    }
}

// Gives stored pixels, which ToRaw converts. FNextPixel keeps the place between calls, so a block
// may end anywhere in a band, but only after a whole pixel: 100 bytes take 16 pixels of 6. Missing
// rows are no error here; reading just ends before them.
std::size_t TTiffImageSource::ReadNext(std::uint8_t* block, std::size_t size)
{
    const std::size_t pixelBytes = FLayout.PixelBytes();
    // Such a block would get 0 bytes, which looks like the end of the image.
    if (size > 0 && size < pixelBytes) throw std::invalid_argument("TTiffImageSource::ReadNext: block under a pixel");
    const std::uint64_t end = FRowsInFile * FShape.Width;
    std::size_t done = 0;
    while (done + pixelBytes <= size && FNextPixel < end) {
        const std::uint64_t row = FNextPixel / FShape.Width;
        const std::uint64_t band = row / FBandRows;
        DecodeBand(band, 0, FShape.Width);
        const std::uint64_t inBand = FNextPixel - BandTop(band) * FShape.Width;
        const std::uint64_t bandPixels = std::uint64_t(RowsOfBand(band)) * FShape.Width;
        const std::size_t count = std::size_t(std::min<std::uint64_t>(bandPixels - inBand, (size - done) / pixelBytes));
        std::memcpy(block + done, FBand.data() + inBand * pixelBytes, count * pixelBytes);
        done += count * pixelBytes;
        FNextPixel += count;
    }
    return done;
}

std::size_t TTiffImageSource::ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const
{
    return TiffToRawPixels(FLayout, stored, pixels, FKeepAlpha, raw);
}

// The file offset of a row that can be read unpacked, or 0 when it has to be decoded; no row lies
// at 0, where the TIFF header is.
std::uint64_t TTiffImageSource::RowInFile(std::uint64_t row) const
{
    if (!FRowsAsStored || !FTiff) return 0;
    const std::uint64_t band = row / FBandRows;
    // The band in hand serves as it is; a strip shorter than its rows is
    // left to libtiff to refuse.
    if (band == FBandIndex || BandTop(band) >= FRowsInFile) return 0;
    const std::uint64_t rowBytes = FShape.Width * FLayout.PixelBytes();
    const std::uint32_t strip = std::uint32_t(band);
    if (TIFFGetStrileByteCount(FTiff, strip) < RowsOfBand(band) * rowBytes) return 0;
    // With strips of 64 rows of 3000 bytes, row 130 is row 2 of strip 2 and starts 6000 bytes into
    // it.
    return TIFFGetStrileOffset(FTiff, strip) + (row - BandTop(band)) * rowBytes;
}

// The pointer returned leads into FRowPart and holds until the next call.
const std::uint8_t* TTiffImageSource::ReadRowInFile(std::uint64_t at, std::uint64_t left, std::uint64_t span)
{
    const std::size_t pixelBytes = FLayout.PixelBytes();
    const std::size_t bytes = std::size_t(span * pixelBytes);
    FRowPart.resize(bytes);
    const std::size_t got = FFile.ReadAt(std::int64_t(at + left * pixelBytes), FRowPart.data(), bytes);
    BytesReadFromFiles += got;
    if (got != bytes) throw TFileError("Unable to read file \"" + Path() + "\": it ends inside a strip");
    // libtiff puts samples into the machine's byte order when it decodes; a read that goes past it
    // has to do the same.
    if (FLayout.Bits == 16 && TIFFIsByteSwapped(FTiff))
        TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(FRowPart.data()), tmsize_t(bytes / 2));
    return FRowPart.data();
}

void TTiffImageSource::ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                                std::uint32_t step, std::uint8_t* raw)
{
    CheckRectInside(FShape, left, top, pixels, rows, step);
    if (pixels == 0) return;
    // From the first wanted pixel to the last, without the gap after it: 4 pixels at step 10 span
    // 31, so the read does not pass the rectangle's edge.
    const std::uint64_t span = (pixels - 1) * step + 1;
    const std::size_t pixelBytes = FLayout.PixelBytes(), rawPixel = FShape.PixelBytes();
    for (std::uint64_t n = 0; n < rows; ++n) {
        const std::uint64_t row = top + n * step;
        const std::uint64_t band = row / FBandRows;
        const std::uint8_t* from = nullptr;
        if (const std::uint64_t at = RowInFile(row)) {
            from = ReadRowInFile(at, left, span);
        } else {
            // The band stays in FBand, so the next rows from it need no new decoding.
            DecodeBand(band, left, span);
            from = FBand.data() + ((row - BandTop(band)) * FShape.Width + left) * pixelBytes;
        }
        std::uint8_t* out = raw + n * pixels * rawPixel;
        if (step == 1) {
            ToRaw(from, std::size_t(pixels), out);
            continue;
        }
        // ToRaw takes neighbouring pixels, so with a step each one needs its own call.
        for (std::uint64_t x = 0; x < pixels; ++x) ToRaw(from + x * step * pixelBytes, 1, out + x * rawPixel);
    }
}

void TTiffImageSource::WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept
{
    if (!FTiff || top >= FRowsInFile) return;
    // Cut by subtraction, since top + rows could overflow before the cut but not after it.
    rows = std::min(rows, FRowsInFile - top);
    if (FRowsAsStored) {
        // Just those rows' bytes, strip by strip.
        const std::uint64_t rowBytes = FShape.Width * FLayout.PixelBytes();
        for (std::uint64_t row = top; row < top + rows;) {
            const std::uint64_t band = row / FBandRows;
            // Each piece stops at its strip's end, because strips need not follow one another in
            // the file.
            const std::uint64_t end = std::min(top + rows, BandTop(band) + RowsOfBand(band));
            FFile.WillNeed(std::int64_t(TIFFGetStrileOffset(FTiff, std::uint32_t(band)) + (row - BandTop(band)) * rowBytes),
                           (end - row) * rowBytes);
            row = end;
        }
        return;
    }
    // The strips or tiles of those rows, as far as they are known.
    const std::uint32_t planes = FPlanar ? FLayout.Samples : 1;
    for (std::uint64_t band = top / FBandRows; band <= (top + rows - 1) / FBandRows; ++band)
        for (std::uint32_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t column = 0; column < FTileColumns; ++column) {
                const std::uint32_t index = StrileOf(band, plane, column);
                FFile.WillNeed(std::int64_t(TIFFGetStrileOffset(FTiff, index)), TIFFGetStrileByteCount(FTiff, index));
            }
}

std::unique_ptr<TImageSource> TTiffImageSource::OpenReduced(std::uint64_t width, std::uint64_t height)
{
    // Only the first image has smaller copies; and it has none it could
    // stand for when the overview wants all of its pixels.
    if (FPlace.Index != 0 || FPlace.SubIfdOffset != 0 || !FTiff) return nullptr;
    // One side smaller than the image is enough to look for a copy.
    if (width >= FShape.Width && height >= FShape.Height) return nullptr;
    try {
        // Listed on a handle of its own: this source's libtiff stays on
        // the first image.
        TTiffImageSource lister(Path(), FKeepAlpha);
        const std::optional<TTiffOtherImage> picked = PickReducedImage(
            ListOtherTiffImages(lister.FTiff), FLayout, FShape.Width, FShape.Height, width, height);
        lister.Close();
        if (!picked) return nullptr;
        // Opened afresh at its place, so the constructor checks its tags and counts its rows as
        // for any image.
        auto reduced = std::make_unique<TTiffImageSource>(Path(), FKeepAlpha, picked->Place);
        // A level cut short, or a file replaced meanwhile, is no copy of
        // this picture: the overview reads the full image.
        if (!reduced->FFile.SameFileAs(FFile) || !reduced->ShortFileText().empty()) return nullptr;
        return reduced;
    } catch (const TOperationError&) {
        // TFileError too: whatever keeps the copy from being read.
    }
    return nullptr;
}

std::unique_ptr<TImageSource> TTiffImageSource::OpenAnother() const
{
    // FPlace goes along, so a source on a reduced image opens that same image again. The path may
    // lead to a different file by now, whose tiles would mix into this picture, hence the check.
    auto again = std::make_unique<TTiffImageSource>(Path(), FKeepAlpha, FPlace);
    if (!again->FFile.SameFileAs(FFile))
        throw TFileError("Unable to open file \"" + Path() + "\" again: another file has taken its name");
    return again;
}

void TTiffImageSource::Close()
{
    if (FHelpers) {
        // No helper is decoding now, as DecodeTilesTogether waits for them; a task still queued
        // finds its tiles taken and leaves its source alone.
        for (const auto& helper : FHelpers->Sources) helper->Close();
        FHelpers.reset();
    }
    // Closed before FFile, which libtiff's callbacks work on.
    if (FTiff) TIFFClose(std::exchange(FTiff, nullptr));
    FFile.Close();
}
