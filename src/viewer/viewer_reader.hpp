#pragma once

#include "core/worker_pool.hpp"
#include "viewer/viewer_geometry.hpp"
#include "kro/kro_header.hpp"
#include "kro/kro_image_source.hpp"
#include "preview/overview_sampler.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A band of samples read for the viewer, ready to be drawn: rows
// [FirstRow, FirstRow + Rows) of the request's area, `Area.Columns` samples
// each, as 0x00RRGGBB (8 bits a colour: the high byte of a 16-bit sample),
// or with the transparency kept as 0xAARRGGBB, the colour multiplied by the
// alpha as a Cairo ARGB32 surface holds it.
struct TViewPiece {
    bool Overview = false;      // part of an overview of the whole picture
    std::uint64_t Request = 0;  // the request it belongs to
    TSampleArea Area;           // the whole area of that request
    // The image pixels one sample stands for, across and down: Area.Step,
    // or for the averaged overview its share of the image.
    double SampleWidth = 1, SampleHeight = 1;
    std::uint64_t FirstRow = 0;
    std::uint64_t Rows = 0;
    std::vector<std::uint32_t> Pixels;
};

// The samples of one pixel as the file holds them (8 or 16 bits).
struct TPixelValues {
    std::uint64_t X = 0;
    std::uint64_t Y = 0;
    std::uint32_t Bits = 8;
    std::uint32_t Red = 0, Green = 0, Blue = 0;
    bool HasAlpha = false;  // the transparency is kept
    std::uint32_t Alpha = 0;
    bool InFile = true;  // false for a row that a cut file lacks
};

// Reads what the viewer shows from a KRO file on the worker pool, so that
// neither window waits for the disk: one task reads one band (or the pixel
// asked for) and queues the next while there is work, so that the reading
// shares the pool with the conversions; with nothing to read, no task of
// it is queued or running. It reads through TKroImageSource,
// as the conversion and the tiler do, so the viewer shows the samples the
// outputs get. First a coarse overview of the whole picture (single pixels,
// there in a fraction of a second whatever the file's size), then the area
// in view, then the preview's averaged overview (TOverviewSampler) to show
// under later moves (both overviews from the smallest copy of the picture
// that the file holds large enough for them, as a pyramidal TIFF does); the pixel under the pointer before anything else. Memory stays bounded whatever the file's
// size: a band of samples at a time, and at most PendingBudget bytes of
// finished bands that the window has not taken yet.
class TViewerReader {
public:
    static constexpr std::size_t PendingBudget = 16u << 20;
    // Long sides of the two overviews, in samples.
    static constexpr std::uint64_t CoarseOverviewSide = 64;
    static constexpr std::uint64_t FineOverviewSide = 512;

    // Starts reading the KRO file at `path`, whose accepted header is
    // `header`; a header without the "KRO" magic carries the size of
    // another kind of picture, whose source OpenImageSource opens. `notify` is called from a reading task whenever there is
    // something to Take().
    // With `keepAlpha`, the picture's fourth sample is its transparency
    // (0xAARRGGBB pieces) and no averaged overview is made: it would have
    // to hold the transparency of whole areas.
    TViewerReader(std::string path, const TKroHeader& header, std::function<void()> notify, bool keepAlpha = false);
    // Stops reading after the band under way and closes the file.
    ~TViewerReader();
    TViewerReader(const TViewerReader&) = delete;
    TViewerReader& operator=(const TViewerReader&) = delete;

    // The samples in view now; an unfinished earlier area is given up.
    // Returns the request's number, which its pieces carry.
    std::uint64_t RequestArea(const TSampleArea& area);
    // The samples of pixel (x, y), read before anything else. A pixel
    // outside the picture is no request: nothing is read for it.
    void RequestPixel(std::uint64_t x, std::uint64_t y);

    struct TResults {
        std::vector<TViewPiece> Pieces;
        std::optional<TPixelValues> Pixel;
        std::string Error;  // why reading stopped, naming the file; empty while it goes on
        bool Idle = false;  // everything asked for has been read (or reading failed)
    };
    // What was read since the last call, for the window's thread.
    TResults Take();

    // Bytes of the file read so far (for the tests' bounds).
    std::uint64_t BytesRead() const { return FBytesRead; }
    // For tests: called by the reading task before each band is read, with
    // nothing locked, so a test can hold the reading in the middle of a read.
    static inline std::function<void()> BeforeEachBand;

    // The samples of the coarse overview of an image.
    static TSampleArea OverviewArea(std::uint64_t width, std::uint64_t height, std::uint64_t longSide);

private:
    struct TJob {
        bool Overview = false;
        bool Averaged = false;  // the averaged overview: Area.Columns x Rows of the whole image
        std::uint64_t Request = 0;
        TSampleArea Area;
        std::uint64_t NextRow = 0;
    };
    // The reading task: the pixel asked for, or one band.
    void ReadNext();
    void ReadPixel(std::unique_lock<std::mutex>& lock);
    void ReadBandOf(std::unique_lock<std::mutex>& lock, TJob& job);
    // Queues the reading task when there is something to read and it is
    // neither queued nor running; FMutex held.
    void QueueReadingLocked();
    // The next job to read a band of, or nothing when there is none.
    TJob* NextJob();
    // The rows of a job that the file holds.
    std::uint64_t RowsToRead(const TJob& job) const;
    bool Unfinished(const TJob& job) const;
    bool HasWork() const;
    // Tells the window there is something to take; `lock` is held.
    void NotifyLocked(std::unique_lock<std::mutex>& lock);

    std::string FPath;
    TKroHeader FHeader;
    bool FKeepAlpha = false;
    std::function<void()> FNotify;

    // The reading task's alone: one runs at a time.
    std::unique_ptr<TImageSource> FSource;
    // Smaller copies of the picture in the file (a pyramidal TIFF's levels)
    // that the coarse and the averaged overview read instead; none when
    // the file holds none large enough.
    std::unique_ptr<TImageSource> FCoarseSource, FFineSource;
    std::vector<std::uint8_t> FRaw;
    std::optional<TOverviewSampler> FSampler;  // the averaged overview, made when its turn comes

    mutable std::mutex FMutex;
    bool FStop = false;
    bool FReadingQueued = false;  // the reading task is queued or running
    // Read in this order: the pixel, the coarse overview, the area in view,
    // the fine overview.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> FPixelWanted;
    TJob FCoarse, FArea, FFine;
    bool FAreaWanted = false;
    std::uint64_t FNextRequest = 1;
    // Finished, not yet taken.
    std::vector<TViewPiece> FPieces;
    std::size_t FPendingBytes = 0;
    std::optional<TPixelValues> FPixel;
    std::string FError;
    bool FNotified = false;
    std::uint64_t FRowsInFile;  // the header's height until the file is open
    std::atomic<std::uint64_t> FBytesRead{0};

    TTaskGroup FTasks;  // last: its task ends before anything it uses goes
};
