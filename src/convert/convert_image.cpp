#include "convert/convert_image.hpp"

#include "core/block_buffer.hpp"
#include "core/file_io.hpp"
#include "output_factory/changed_output.hpp"
#include "output_factory/create_image_output.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

const TOperationTexts& ConversionTexts()
{
    static const TOperationTexts texts{"Conversion stopped", "nothing kept, the incomplete output file was removed",
                                       "Conversion failed", "Read file error!", "Write to file error!"};
    return texts;
}

std::int64_t ConversionCountdownStart(std::uint64_t width, std::uint64_t height)
{
    // The product of two 32-bit sizes needs all 64 bits; after the division
    // it fits a signed counter.
    return static_cast<std::int64_t>(width * height / 1048576) + 2;
}

namespace {

// The whole image in order: a block of stored pixels read, turned into RAW
// bytes; the run ends after the pass that finds the end of the file.
class TInOrderBlocks : public TPipeSource {
public:
    TInOrderBlocks(TImageSource& source, std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf)
        : FSource(source), FIn(inBuf), FOut(outBuf), FStoredPixel(source.StoredPixelBytes()),
          FRawPixel(source.Shape().PixelBytes()),
          FDataBytes(std::int64_t(source.PixelsInFile() * FStoredPixel)),
          FCountdown(ConversionCountdownStart(source.Shape().Width, source.Shape().Height))
    {
        // A file cut short gives its whole rows only: the RAW file's name
        // says how many, so a part of a row must not follow.
        if (!source.ShortFileText().empty()) FBytesLeft = source.RowsInFile() * source.Shape().Width * FRawPixel;
    }

    TPipeBlock ReadBlock() override
    {
        const std::size_t got = FSource.ReadNext(FIn.data(), BlockBufferSize);
        // A partial pixel at the end of a block is dropped, not carried over.
        const std::size_t rawBytes = FSource.ToRaw(FIn.data(), got / FStoredPixel, FOut.data());
        const auto bytes = std::size_t(std::min<std::uint64_t>(rawBytes, FBytesLeft));
        if (FBytesLeft != UINT64_MAX) FBytesLeft -= bytes;
        FBytesRead += std::int64_t(got);
        --FCountdown;
        // Only the end of the file ends the run, so the last pass is empty.
        return {FOut.data(), bytes, true, got == 0};
    }
    std::string StatusText() const override { return "Converting... (" + std::to_string(FCountdown) + ")"; }
    std::int64_t ProgressDone() const override { return std::min(FBytesRead, FDataBytes); }
    std::int64_t ProgressTotal() const override { return FDataBytes; }

private:
    TImageSource& FSource;
    std::span<std::uint8_t> FIn, FOut;
    std::size_t FStoredPixel, FRawPixel;
    std::int64_t FDataBytes;
    std::int64_t FCountdown;
    std::int64_t FBytesRead = 0;
    std::uint64_t FBytesLeft = UINT64_MAX;
};

// A rectangle: groups of whole rows while a row fits the buffer; a row
// wider than that goes one row at a time, in pieces of the buffer's width.
class TRectBlocks : public TPipeSource {
public:
    TRectBlocks(TImageSource& source, const TImageRect& rect, std::span<std::uint8_t> buffer)
        : FSource(source), FRect(rect), FBuffer(buffer), FPixelBytes(source.Shape().PixelBytes()),
          FPiecePixels(std::min<std::uint64_t>(rect.Width, buffer.size() / FPixelBytes)),
          FGroupRows(std::max<std::uint64_t>(1, buffer.size() / (rect.Width * FPixelBytes)))
    {
    }

    TPipeBlock ReadBlock() override
    {
        const std::uint64_t rows = std::min(FGroupRows, FRect.Height - FDone);
        const std::uint64_t pixels = std::min(FPiecePixels, FRect.Width - FX);
        FSource.ReadRect(FRect.Left + FX, FRect.Top + FDone, pixels, rows, 1, FBuffer.data());
        FX += pixels;
        const bool endsGroup = FX >= FRect.Width;
        if (endsGroup) {
            FX = 0;
            FDone += rows;
        }
        return {FBuffer.data(), std::size_t(pixels * rows * FPixelBytes), endsGroup, FDone == FRect.Height};
    }
    std::string StatusText() const override
    {
        return "Converting... (" + std::to_string(FRect.Height - FDone) + ")";
    }
    std::int64_t ProgressDone() const override { return std::int64_t(FDone); }
    std::int64_t ProgressTotal() const override { return std::int64_t(FRect.Height); }

private:
    TImageSource& FSource;
    TImageRect FRect;
    std::span<std::uint8_t> FBuffer;
    std::uint64_t FPixelBytes, FPiecePixels, FGroupRows;
    std::uint64_t FDone = 0;  // rows
    std::uint64_t FX = 0;     // the next piece's first pixel in its rows
};

// The output, begun: one that cannot be made or begun is a failure of its
// own, before anything has started. It carries the source's colour profile
// unless the options choose another or none.
// A picture converted into its own name (a PSD whose name ends in its size,
// converted to PSD beside it) would be replaced by what is read from it.
void RefuseOutputThatIsTheInput(const TImageSource& source, const std::string& outputPath, TFrontEnd& frontEnd)
{
    if (!NamesSameFile(source.Path(), outputPath)) return;
    frontEnd.SetStatus("Conversion refused: the output would replace the input");
    throw TOperationError("\"" + outputPath +
                          "\" is the picture being converted: writing the output there would replace it. Choose "
                          "another format or another output folder.");
}

// A conversion's output carries Tessaran's mark: one without it was changed
// since (or written by a version that gave none) and is not replaced unless
// the options say so. Not the source's time, as a tile's: a picture is
// converted again after it changed, and that must not ask every time.
TCommitStamp ConversionStamp(const std::string& outputPath, const TImageOutputOptions& options, TFrontEnd& frontEnd)
{
    const TCommitStamp stamp = TCommitStamp::Mark();
    RefuseChangedOutput(outputPath, options, stamp, "Conversion refused", frontEnd);
    return stamp;
}

std::unique_ptr<TImageOutput> BegunOutput(const std::string& outputPath, const TImageOutputOptions& options,
                                          const TImageShape& shape, const TImageSource& source,
                                          const TCommitStamp& stamp)
{
    TImageOutputOptions withProfile = options;
    withProfile.Profile = options.Profile.Resolved(source.IccProfile());
    try {
        std::unique_ptr<TImageOutput> output = CreateImageOutput(outputPath, withProfile);
        output->SetTime(stamp.Time());
        output->Begin(shape);
        return output;
    } catch (const TFileError& error) {
        throw TOperationError(ConversionTexts().WriteFailed + "\n" + error.what());
    }
}

} // namespace

void ConvertImage(TImageSource& source, const std::string& outputPath, const TImageOutputOptions& options,
                  std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf, TFrontEnd& frontEnd)
{
    const TImageShape& shape = source.Shape();
    if (inBuf.size() < BlockBufferSize) throw std::invalid_argument("ConvertImage: block buffer too small");
    // An output pixel may take more bytes than a stored one (a picture
    // without transparency given an opaque one): the block's output then
    // needs more room than the caller's buffer.
    TBlockBuffer largerOut;
    if (const std::size_t needed = BlockBufferSize / source.StoredPixelBytes() * shape.PixelBytes();
        outBuf.size() < needed) {
        largerOut = AllocateBlockBuffer(needed);
        outBuf = {largerOut.get(), needed};
    }

    RefuseOutputThatIsTheInput(source, outputPath, frontEnd);
    const TCommitStamp stamp = ConversionStamp(outputPath, options, frontEnd);
    TOperationLoop loop(frontEnd, ConversionTexts());
    loop.SetOutput(BegunOutput(outputPath, options, shape, source, stamp));
    const std::string shortFile = source.ShortFileText();
    const std::uint64_t missingRows = shape.Height - source.RowsInFile();
    TInOrderBlocks blocks(source, inBuf, outBuf);
    loop.Run(blocks);

    // An image of a fixed size cannot do with fewer pixels than the header
    // promised.
    if (const std::uint64_t missing = loop.Output().BytesWanted(); missing != UINT64_MAX && missing > 0)
        loop.Fail(source.ShortFileText());

    // The source is closed first: should that fail, the output still goes
    // with the thrown error.
    source.Close();
    loop.Commit();
    // A RAW file takes what the file holds, but a shorter picture is no
    // success: it stays, and the message says what it lacks.
    if (!shortFile.empty()) {
        frontEnd.SetStatus("Conversion incomplete: " + std::to_string(missingRows) + " rows missing");
        throw TOperationError(shortFile + "\nThe file \"" + outputPath + "\" holds the rows there are.", {outputPath});
    }
    frontEnd.SetStatus("Conversion completed");
}

bool RectInsideImage(const TImageRect& rect, const TImageShape& shape)
{
    return rect.Width > 0 && rect.Height > 0 && rect.Left < shape.Width && rect.Top < shape.Height &&
           rect.Width <= shape.Width - rect.Left && rect.Height <= shape.Height - rect.Top;
}

void ConvertRect(TImageSource& source, const std::string& outputPath, const TImageOutputOptions& options,
                 const TImageRect& rect, std::span<std::uint8_t> buffer, TFrontEnd& frontEnd)
{
    const TImageShape& whole = source.Shape();
    if (!RectInsideImage(rect, whole))
        throw std::invalid_argument("ConvertRect: the rectangle is not inside the image");
    if (buffer.size() < BlockBufferSize) throw std::invalid_argument("ConvertRect: buffer too small");

    RefuseOutputThatIsTheInput(source, outputPath, frontEnd);
    const TCommitStamp stamp = ConversionStamp(outputPath, options, frontEnd);
    TOperationLoop loop(frontEnd, ConversionTexts());
    loop.SetOutput(BegunOutput(outputPath, options, {rect.Width, rect.Height, whole.Bits, whole.Channels}, source, stamp));
    TRectBlocks blocks(source, rect, buffer);
    loop.Run(blocks);
    try {
        source.Close();
    } catch (const TFileError& error) {
        loop.FailWrite(error);
    }
    loop.Commit();
    frontEnd.SetStatus("Conversion completed");
}
