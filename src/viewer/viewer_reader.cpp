#include "viewer/viewer_reader.hpp"

#include "input_factory/open_image_source.hpp"
#include "kro/raw_layout.hpp"
#include "preview/overview_size.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// Reading a row's pixels from the first sample to the last and keeping every
// step-th costs less than one read per sample while the samples are at most
// a page apart.
constexpr std::uint64_t PageBytes = 4096;
// KRO bytes of one row segment read at a time (TKroImageSource's row buffer).
constexpr std::uint64_t SegmentBytes = 1u << 20;
// Samples of one band: a few milliseconds of reading, so a new request
// is taken up at once.
constexpr std::uint64_t SpanBandSamples = 65536;
constexpr std::uint64_t PixelBandSamples = 8192;

bool ReadsSpans(std::uint32_t step, std::size_t kroPixelBytes)
{
    return std::uint64_t(step) * kroPixelBytes <= PageBytes;
}

// RAW pixels to 0x00RRGGBB: 8-bit samples as they are, 16-bit ones by their
// high byte (the second, as RAW samples are least significant byte first).
// With a fourth sample, 0xAARRGGBB with the colour multiplied by the alpha
// (rounded to nearest), as Cairo draws it.
void RawToRgb(const std::uint8_t* raw, std::size_t pixels, std::uint32_t bits, std::uint32_t channels,
              std::uint32_t* out)
{
    const std::size_t sample = RawSampleBytes(bits);
    const std::size_t high = sample - 1;
    if (channels == RawChannels + 1) {
        for (std::size_t n = 0; n < pixels; ++n, raw += 4 * sample) {
            const std::uint32_t alpha = raw[3 * sample + high];
            auto times = [alpha](std::uint32_t colour) { return (colour * alpha + 127) / 255; };
            out[n] = alpha << 24 | times(raw[high]) << 16 | times(raw[sample + high]) << 8 | times(raw[2 * sample + high]);
        }
        return;
    }
    for (std::size_t n = 0; n < pixels; ++n, raw += 3 * sample)
        out[n] = std::uint32_t(raw[high]) << 16 | std::uint32_t(raw[sample + high]) << 8 | raw[2 * sample + high];
}

// Reads rows [firstRow, firstRow + rows) of `area` into `out`, row after row.
void ReadBand(TImageSource& source, const TSampleArea& area, std::uint64_t firstRow, std::uint64_t rows,
              std::vector<std::uint8_t>& raw, std::uint32_t* out)
{
    const std::size_t kroPixel = source.StoredPixelBytes();
    const std::size_t rawPixel = source.Shape().PixelBytes();
    const std::uint64_t perRead =
        ReadsSpans(area.Step, kroPixel) ? std::max<std::uint64_t>(1, (SegmentBytes / kroPixel - 1) / area.Step + 1) : 1;
    const std::uint64_t top = area.Top + firstRow * area.Step;
    for (std::uint64_t column = 0; column < area.Columns; column += perRead) {
        const std::uint64_t count = std::min(perRead, area.Columns - column);
        raw.resize(std::size_t(count * rows * rawPixel));
        source.ReadRect(area.Left + column * area.Step, top, count, rows, area.Step, raw.data());
        for (std::uint64_t row = 0; row < rows; ++row)
            RawToRgb(raw.data() + row * count * rawPixel, std::size_t(count), source.Shape().Bits,
                     source.Shape().Channels, out + row * area.Columns + column);
    }
}

// The copy's pixel over the middle of image pixel `at` of a side `side`
// long, on the copy's side `copySide` long.
std::uint64_t CopyPixelOf(std::uint64_t at, std::uint64_t side, std::uint64_t copySide)
{
    return std::min(copySide - 1, (2 * at + 1) * copySide / (2 * side));
}

// Rows [firstRow, firstRow + rows) of `area`, an area of an image `width` x
// `height`, from `copy`, a smaller copy of that picture: each sample is the
// copy's pixel over the same place.
void ReadCopyBand(TImageSource& copy, std::uint64_t width, std::uint64_t height, const TSampleArea& area,
                  std::uint64_t firstRow, std::uint64_t rows, std::vector<std::uint8_t>& raw, std::uint32_t* out)
{
    const TImageShape& shape = copy.Shape();
    std::vector<std::uint32_t> line(std::size_t(shape.Width));
    raw.resize(std::size_t(shape.Width * shape.PixelBytes()));
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::uint64_t y = area.Top + (firstRow + row) * area.Step;
        copy.ReadRect(0, CopyPixelOf(y, height, shape.Height), shape.Width, 1, 1, raw.data());
        RawToRgb(raw.data(), line.size(), shape.Bits, shape.Channels, line.data());
        for (std::uint64_t column = 0; column < area.Columns; ++column)
            out[row * area.Columns + column] = line[CopyPixelOf(area.Left + column * area.Step, width, shape.Width)];
    }
}

// The rows of `area` that lie in the first `rowsInFile` rows of the image.
std::uint64_t RowsThere(const TSampleArea& area, std::uint64_t rowsInFile)
{
    if (area.Top >= rowsInFile) return 0;
    return std::min(area.Rows, (rowsInFile - area.Top + area.Step - 1) / area.Step);
}

// The rows of an averaged overview `rows` high of an image `height` high
// whose bands of image rows all lie in the first `rowsInFile` rows.
std::uint64_t AveragedRowsThere(std::uint64_t rows, std::uint64_t height, std::uint64_t rowsInFile)
{
    return std::min(rows, std::uint64_t(static_cast<unsigned __int128>(rowsInFile) * rows / height));
}

// Output rows [first, first + rows) of an overview picture to 0x00RRGGBB.
void RgbRows(const TRgbImage& image, std::uint64_t first, std::uint64_t rows, std::uint32_t* out)
{
    const std::uint8_t* in = image.Pixels.data() + first * image.RowBytes();
    for (std::size_t n = 0; n < rows * image.Width; ++n, in += 3)
        out[n] = std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
}

// Rows of the averaged overview made per band: each reads two image rows.
constexpr std::uint64_t AveragedBandRows = 4;

} // namespace

TSampleArea TViewerReader::OverviewArea(std::uint64_t width, std::uint64_t height, std::uint64_t longSide)
{
    TSampleArea area;
    const std::uint64_t side = std::max(width, height);
    area.Step = std::uint32_t(std::max<std::uint64_t>(1, (side + longSide - 1) / longSide));
    area.Columns = (width + area.Step - 1) / area.Step;
    area.Rows = (height + area.Step - 1) / area.Step;
    return area;
}

TViewerReader::TViewerReader(std::string path, const TKroHeader& header, std::function<void()> notify,
                             bool keepAlpha)
    : FPath(std::move(path)), FHeader(header), FKeepAlpha(keepAlpha), FNotify(std::move(notify)),
      FRowsInFile(header.Height)
{
    FCoarse = {true, false, FNextRequest++, OverviewArea(header.Width, header.Height, CoarseOverviewSide), 0};
    const TOverviewSize fine = FitOverviewSize(header.Width, header.Height, FineOverviewSide);
    FFine = {true, true, FNextRequest++, {0, 0, fine.Width, fine.Height, 1}, 0};
    // A small picture is read whole by the first overview.
    if (FCoarse.Area.Step == 1 || keepAlpha) FFine.NextRow = FFine.Area.Rows;
    std::lock_guard lock(FMutex);
    QueueReadingLocked();
}

// The task under way ends after its band; a queued one is skipped.
TViewerReader::~TViewerReader()
{
    std::lock_guard lock(FMutex);
    FStop = true;
}

void TViewerReader::QueueReadingLocked()
{
    if (FReadingQueued || FStop || !FError.empty()) return;
    if (!FPixelWanted && !(HasWork() && FPendingBytes < PendingBudget)) return;
    FReadingQueued = true;
    FTasks.Run([this] { ReadNext(); });
}

std::uint64_t TViewerReader::RequestArea(const TSampleArea& area)
{
    std::lock_guard lock(FMutex);
    FArea = {false, false, FNextRequest++, area, 0};
    FAreaWanted = true;
    QueueReadingLocked();
    return FArea.Request;
}

void TViewerReader::RequestPixel(std::uint64_t x, std::uint64_t y)
{
    // A pixel outside the picture has no samples; reading it would end the
    // reading for good.
    if (x >= FHeader.Width || y >= FHeader.Height) return;
    std::lock_guard lock(FMutex);
    FPixelWanted = {x, y};
    QueueReadingLocked();
}

TViewerReader::TResults TViewerReader::Take()
{
    TResults results;
    std::lock_guard lock(FMutex);
    results.Pieces.swap(FPieces);
    results.Pixel = FPixel;
    FPixel.reset();
    results.Error = FError;
    results.Idle = !FError.empty() || !HasWork();
    FPendingBytes = 0;
    FNotified = false;
    QueueReadingLocked();
    return results;
}

std::uint64_t TViewerReader::RowsToRead(const TJob& job) const
{
    return job.Averaged ? AveragedRowsThere(job.Area.Rows, FHeader.Height, FRowsInFile)
                        : RowsThere(job.Area, FRowsInFile);
}

bool TViewerReader::Unfinished(const TJob& job) const
{
    return job.NextRow < RowsToRead(job);
}

bool TViewerReader::HasWork() const
{
    return FPixelWanted || Unfinished(FCoarse) || (FAreaWanted && Unfinished(FArea)) || Unfinished(FFine);
}

TViewerReader::TJob* TViewerReader::NextJob()
{
    if (Unfinished(FCoarse)) return &FCoarse;
    if (FAreaWanted && Unfinished(FArea)) return &FArea;
    if (Unfinished(FFine)) return &FFine;
    return nullptr;
}

void TViewerReader::NotifyLocked(std::unique_lock<std::mutex>& lock)
{
    // One call until the window has taken what is there: the window's
    // thread need not wake for every band.
    const bool first = !FNotified;
    FNotified = true;
    lock.unlock();
    if (first) FNotify();
    lock.lock();
}

void TViewerReader::ReadNext()
{
    std::unique_lock lock(FMutex);
    try {
        if (!FSource) {
            lock.unlock();
            // A KRO file as its accepted header says; any other picture as
            // its own source says, which must be the size it was shown at.
            std::unique_ptr<TImageSource> source;
            if (std::memcmp(FHeader.Magic, "KRO", 3) == 0) {
                source = std::make_unique<TKroImageSource>(FPath, FHeader, FKeepAlpha);
            } else {
                source = OpenImageSource(FPath, FKeepAlpha);
                if (source->Shape().Width != FHeader.Width || source->Shape().Height != FHeader.Height ||
                    source->Shape().Bits != FHeader.Bits)
                    throw TOperationError("The picture in \"" + FPath + "\" has changed since it was chosen");
            }
            // The overviews read the smallest copies of the picture that
            // the file holds large enough for them, if any.
            std::unique_ptr<TImageSource> coarse = source->OpenReduced(FCoarse.Area.Columns, FCoarse.Area.Rows);
            std::unique_ptr<TImageSource> fine = source->OpenReduced(FFine.Area.Columns, FFine.Area.Rows);
            lock.lock();
            FRowsInFile = source->RowsInFile();
            FSource = std::move(source);
            FCoarseSource = std::move(coarse);
            FFineSource = std::move(fine);
        }
        if (FStop) {
        } else if (FPixelWanted) {
            ReadPixel(lock);
        } else if (TJob* job = NextJob(); job && FPendingBytes < PendingBudget) {
            ReadBandOf(lock, *job);
        }
    } catch (const std::exception& error) {
        if (!lock.owns_lock()) lock.lock();
        FError = dynamic_cast<const TOperationError*>(&error)
                     ? error.what()
                     : "Unable to read file \"" + FPath + "\": " + error.what();
        NotifyLocked(lock);
    }
    FReadingQueued = false;
    QueueReadingLocked();
}

void TViewerReader::ReadPixel(std::unique_lock<std::mutex>& lock)
{
    TPixelValues pixel;
    pixel.X = FPixelWanted->first;
    pixel.Y = FPixelWanted->second;
    pixel.Bits = FHeader.Bits;
    FPixelWanted.reset();
    pixel.InFile = pixel.Y < FRowsInFile;
    if (pixel.InFile) {
        lock.unlock();
        std::uint8_t samples[8];
        FSource->ReadRect(pixel.X, pixel.Y, 1, 1, 1, samples);
        FBytesRead += FSource->StoredPixelBytes();
        const bool wide = FHeader.Bits == 16;
        auto sample = [&](int n) {
            return wide ? std::uint32_t(samples[2 * n]) | std::uint32_t(samples[2 * n + 1]) << 8
                        : std::uint32_t(samples[n]);
        };
        pixel.Red = sample(0);
        pixel.Green = sample(1);
        pixel.Blue = sample(2);
        pixel.HasAlpha = FSource->Shape().Channels > RawChannels;
        if (pixel.HasAlpha) pixel.Alpha = sample(3);
        lock.lock();
    }
    FPixel = pixel;
    NotifyLocked(lock);
}

void TViewerReader::ReadBandOf(std::unique_lock<std::mutex>& lock, TJob& job)
{
    const std::size_t kroPixel = FSource->StoredPixelBytes();
    const TJob taken = job;
    const bool spans = ReadsSpans(taken.Area.Step, kroPixel);
    const std::uint64_t bandSamples = spans ? SpanBandSamples : PixelBandSamples;
    const std::uint64_t rows = std::min(
        taken.Averaged ? AveragedBandRows : std::max<std::uint64_t>(1, bandSamples / taken.Area.Columns),
        RowsToRead(taken) - taken.NextRow);
    lock.unlock();
    if (BeforeEachBand) BeforeEachBand();
    TViewPiece piece;
    piece.Overview = taken.Overview;
    piece.Request = taken.Request;
    piece.Area = taken.Area;
    piece.FirstRow = taken.NextRow;
    piece.Rows = rows;
    piece.Pixels.resize(std::size_t(taken.Area.Columns * rows));
    if (taken.Averaged) {
        TImageSource& source = FFineSource ? *FFineSource : *FSource;
        if (!FSampler) FSampler.emplace(source, std::uint32_t(taken.Area.Columns), std::uint32_t(taken.Area.Rows));
        for (std::uint64_t n = 0; n < rows; ++n) FSampler->SampleNextRow();
        RgbRows(FSampler->Image(), taken.NextRow, rows, piece.Pixels.data());
        piece.SampleWidth = double(FHeader.Width) / double(taken.Area.Columns);
        piece.SampleHeight = double(FHeader.Height) / double(taken.Area.Rows);
        FBytesRead += rows * 2 * source.Shape().Width * source.StoredPixelBytes();
    } else if (taken.Overview && FCoarseSource) {
        ReadCopyBand(*FCoarseSource, FHeader.Width, FHeader.Height, taken.Area, taken.NextRow, rows, FRaw,
                     piece.Pixels.data());
        piece.SampleWidth = piece.SampleHeight = taken.Area.Step;
        FBytesRead += rows * FCoarseSource->Shape().Width * FCoarseSource->StoredPixelBytes();
    } else {
        ReadBand(*FSource, taken.Area, taken.NextRow, rows, FRaw, piece.Pixels.data());
        piece.SampleWidth = piece.SampleHeight = taken.Area.Step;
        FBytesRead += (spans ? ((taken.Area.Columns - 1) * taken.Area.Step + 1) : taken.Area.Columns) * rows *
                      kroPixel;
    }
    lock.lock();
    // A new area asked for meanwhile makes this one's bands useless.
    if (job.Request != taken.Request) return;
    job.NextRow += rows;
    FPendingBytes += piece.Pixels.size() * sizeof(std::uint32_t);
    FPieces.push_back(std::move(piece));
    NotifyLocked(lock);
}
