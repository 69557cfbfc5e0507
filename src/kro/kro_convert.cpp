#include "kro/kro_convert.hpp"

#include "core/file_io.hpp"
#include "kro/raw_layout.hpp"

#include <optional>
#include <stdexcept>

std::int64_t ConvertCountdownStart(std::uint32_t width, std::uint32_t height)
{
    // The product of two 32-bit sizes needs all 64 bits; after the division
    // it fits a signed counter.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    return static_cast<std::int64_t>(pixels / 1048576) + 2;
}

namespace {

// A read or write that failed: the RAW file goes at once, the status line
// must not claim completion, and the message says what failed and why.
TConvertOutcome Fail(TOutputFile& raw, TFrontEnd& frontEnd, const char* message, const TFileError& error)
{
    raw.Discard();
    frontEnd.SetStatus("Conversion failed");
    frontEnd.ShowMessage(std::string(message) + "\n" + error.what());
    return TConvertOutcome::Failed;
}

} // namespace

TConvertOutcome ConvertKroToRaw(const std::string& kroPath, const std::string& rawPath, const TKroHeader& header,
                                std::span<std::uint8_t> inBuf, std::span<std::uint8_t> outBuf,
                                TFrontEnd& frontEnd)
{
    const std::uint32_t bits = header.Bits;
    const std::size_t kroPixelBytes = KroPixelBytes(bits);
    if (inBuf.size() < BlockBufferSize ||
        outBuf.size() < BlockBufferSize / kroPixelBytes * RawPixelBytes(bits))
        throw std::invalid_argument("ConvertKroToRaw: block buffers too small");

    TInputFile kro(kroPath);
    const std::int64_t kroSize = kro.Size();
    // Shorter than its header: not the file that was accepted any more.
    if (kroSize < KroHeaderSize)
        throw TFileError("Unable to read file \"" + kroPath + "\": it is shorter than a KRO header");
    kro.Seek(KroHeaderSize);

    std::optional<TOutputFile> raw;
    try {
        raw.emplace(rawPath);
    } catch (const TFileError& error) {
        frontEnd.ShowMessage(std::string("Write to file error!\n") + error.what());
        return TConvertOutcome::Failed;
    }

    const std::int64_t dataBytes = kroSize - KroHeaderSize;
    std::int64_t countdown = ConvertCountdownStart(header.Width, header.Height);
    std::int64_t bytesRead = 0;
    for (;;) {
        frontEnd.ProcessPendingEvents();
        if (frontEnd.StopRequested()) {
            raw->Discard();
            frontEnd.SetStatus("Conversion stopped");
            throw TOperationStopped("nothing kept: the incomplete RAW file was removed");
        }

        std::size_t got = 0;
        try {
            got = kro.Read(inBuf.data(), BlockBufferSize);
        } catch (const TFileError& error) {
            return Fail(*raw, frontEnd, "Read file error!", error);
        }
        // A partial pixel at the end of a block is dropped, not carried over.
        const std::size_t rawBytes = KroToRawPixels(inBuf.data(), got / kroPixelBytes, bits, outBuf.data());
        try {
            raw->Write(outBuf.data(), rawBytes);
        } catch (const TFileError& error) {
            return Fail(*raw, frontEnd, "Write to file error!", error);
        }

        bytesRead += static_cast<std::int64_t>(got);
        --countdown;
        frontEnd.SetStatus("Converting... (" + std::to_string(countdown) + ")");
        frontEnd.ReportProgress(bytesRead, dataBytes);
        // Only the end of the file ends the run, so the last pass is empty.
        if (got == 0) break;
    }

    // The KRO file is closed first: should that fail, the RAW file still
    // goes with the thrown error.
    kro.Close();
    raw->Commit();
    frontEnd.SetStatus("Conversion completed");
    return TConvertOutcome::Completed;
}
