#include "kro/kro_convert.hpp"

#include "core/file_io.hpp"
#include "core/shared_ops.hpp"
#include "kro/kro_image_source.hpp"
#include "kro/raw_layout.hpp"
#include "output_factory/create_image_output.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

std::int64_t ConvertCountdownStart(std::uint32_t width, std::uint32_t height)
{
    // The product of two 32-bit sizes needs all 64 bits; after the division
    // it fits a signed counter.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    return static_cast<std::int64_t>(pixels / 1048576) + 2;
}

namespace {

// The output bytes written between two looks for a stop within a block.
constexpr std::size_t StopCheckBytes = 256 * 1024;

// A read or write that failed: the output goes at once, the status line
// must not claim completion, and the message says what failed and why.
[[noreturn]] void Fail(std::unique_ptr<TImageOutput>& output, TFrontEnd& frontEnd, const std::string& message)
{
    output.reset();
    frontEnd.SetStatus("Conversion failed");
    throw TOperationError(message);
}

[[noreturn]] void Fail(std::unique_ptr<TImageOutput>& output, TFrontEnd& frontEnd, const char* message,
                       const TFileError& error)
{
    Fail(output, frontEnd, std::string(message) + "\n" + error.what());
}

} // namespace

void ConvertKroToRaw(const std::string& kroPath, const std::string& rawPath, const TKroHeader& header,
                     std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf, TFrontEnd& frontEnd)
{
    ConvertKroImage(kroPath, rawPath, {}, header, inBuf, outBuf, frontEnd);
}

void ConvertKroImage(const std::string& kroPath, const std::string& outputPath, const TImageOutputOptions& options,
                     const TKroHeader& header, std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf,
                     TFrontEnd& frontEnd)
{
    const std::size_t kroPixelBytes = KroPixelBytes(header.Bits);
    const std::size_t outPixelBytes = options.Alpha ? kroPixelBytes : RawPixelBytes(header.Bits);
    if (inBuf.size() < BlockBufferSize || outBuf.size() < BlockBufferSize / kroPixelBytes * outPixelBytes)
        throw std::invalid_argument("ConvertKroToRaw: block buffers too small");

    TKroImageSource kro(kroPath, header, options.Alpha);

    std::unique_ptr<TImageOutput> output;
    try {
        output = CreateImageOutput(outputPath, options);
        output->Begin(kro.Shape());
    } catch (const TFileError& error) {
        throw TOperationError(std::string("Write to file error!\n") + error.what());
    }

    // A file cut short gives its whole rows only: the RAW file's name says
    // how many (ConvertedImageName), so a part of a row must not follow.
    const std::string shortFile = kro.ShortFileText();
    const std::uint64_t rowsInFile = kro.RowsInFile();
    std::uint64_t bytesLeft = shortFile.empty() ? UINT64_MAX : rowsInFile * header.Width * outPixelBytes;
    const auto dataBytes = std::int64_t(kro.PixelsInFile() * kroPixelBytes);
    std::int64_t countdown = ConvertCountdownStart(header.Width, header.Height);
    std::int64_t bytesRead = 0;
    const auto stopIfRequested = [&] {
        if (frontEnd.StopRequested()) {
            output.reset();
            frontEnd.SetStatus("Conversion stopped");
            throw TOperationStopped("nothing kept, the incomplete output file was removed");
        }
    };
    for (;;) {
        frontEnd.ProcessPendingEvents();
        stopIfRequested();

        std::size_t got = 0;
        try {
            got = kro.ReadNext(inBuf.data(), BlockBufferSize);
        } catch (const TFileError& error) {
            Fail(output, frontEnd, "Read file error!", error);
        }
        // A partial pixel at the end of a block is dropped, not carried over.
        const std::size_t rawBytes = kro.ToRaw(inBuf.data(), got / kroPixelBytes, outBuf.data());
        // In pieces, with a look for a stop between them: a block of a
        // narrow image is a great many rows, and a pyramid writes a tile
        // for every few hundred of them.
        const auto writeBytes =
            std::size_t(std::min({std::uint64_t(rawBytes), output->BytesWanted(), bytesLeft}));
        std::size_t done = 0;
        do {
            if (done > 0) stopIfRequested();
            const std::size_t piece = std::min(StopCheckBytes, writeBytes - done);
            try {
                output->Write(outBuf.data() + done, piece);
            } catch (const TFileError& error) {
                Fail(output, frontEnd, "Write to file error!", error);
            }
            done += piece;
        } while (done < writeBytes);
        if (bytesLeft != UINT64_MAX) bytesLeft -= writeBytes;

        bytesRead += static_cast<std::int64_t>(got);
        --countdown;
        frontEnd.SetStatus("Converting... (" + std::to_string(countdown) + ")");
        frontEnd.ReportProgress(std::min(bytesRead, dataBytes), dataBytes);
        // Only the end of the file ends the run, so the last pass is empty.
        if (got == 0) break;
    }

    // An image of a fixed size cannot do with fewer pixels than the header
    // promised.
    if (const std::uint64_t missing = output->BytesWanted(); missing != UINT64_MAX && missing > 0)
        Fail(output, frontEnd, kro.ShortFileText());

    // The KRO file is closed first: should that fail, the output still goes
    // with the thrown error.
    const std::uint64_t missingRows = header.Height - rowsInFile;
    kro.Close();
    try {
        output->Commit();
    } catch (const TFileError& error) {
        Fail(output, frontEnd, "Write to file error!", error);
    }
    // A RAW file takes what the KRO file holds, but a shorter picture is no
    // success: it stays, and the message says what it lacks.
    if (!shortFile.empty()) {
        frontEnd.SetStatus("Conversion incomplete: " + std::to_string(missingRows) + " rows missing");
        throw TOperationError(shortFile + "\nThe file \"" + outputPath + "\" holds the rows there are.", {outputPath});
    }
    frontEnd.SetStatus("Conversion completed");
}
