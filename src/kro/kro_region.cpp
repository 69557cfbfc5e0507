#include "kro/kro_region.hpp"

#include "core/block_buffer.hpp"
#include "kro/kro_image_source.hpp"
#include "kro/raw_layout.hpp"
#include "output_factory/create_image_output.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

bool RegionInsideImage(const TKroRegion& region, const TKroHeader& header)
{
    return region.Width > 0 && region.Height > 0 && region.Left < header.Width && region.Top < header.Height &&
           region.Width <= header.Width - region.Left && region.Height <= header.Height - region.Top;
}

namespace {

[[noreturn]] void Fail(std::unique_ptr<TImageOutput>& output, TFrontEnd& frontEnd, const char* what,
                       const TFileError& error)
{
    output.reset();
    frontEnd.SetStatus("Conversion failed");
    throw TOperationError(std::string(what) + "\n" + error.what());
}

} // namespace

void ConvertKroRegion(const std::string& kroPath, const std::string& outputPath, const TImageOutputOptions& options,
                      const TKroHeader& header, const TKroRegion& region, std::span<std::uint8_t> buffer,
                      TFrontEnd& frontEnd)
{
    if (!RegionInsideImage(region, header)) throw std::invalid_argument("ConvertKroRegion: region outside the image");
    if (buffer.size() < BlockBufferSize) throw std::invalid_argument("ConvertKroRegion: buffer too small");

    TKroImageSource kro(kroPath, header, options.Alpha);
    const TImageShape shape{region.Width, region.Height, header.Bits, kro.Shape().Channels};
    std::unique_ptr<TImageOutput> output;
    try {
        output = CreateImageOutput(outputPath, options);
        output->Begin(shape);
    } catch (const TFileError& error) {
        throw TOperationError(std::string("Write to file error!\n") + error.what());
    }

    // Groups of whole rows while a row fits the buffer; a row wider than
    // that goes one row at a time, in pieces of the buffer's width.
    const std::uint64_t pixelBytes = shape.PixelBytes();
    const std::uint64_t piecePixels = std::min<std::uint64_t>(region.Width, buffer.size() / pixelBytes);
    const std::uint64_t groupRows = std::max<std::uint64_t>(1, buffer.size() / shape.RowBytes());
    for (std::uint64_t done = 0; done < region.Height;) {
        frontEnd.ProcessPendingEvents();
        if (frontEnd.StopRequested()) {
            output.reset();
            frontEnd.SetStatus("Conversion stopped");
            throw TOperationStopped("nothing kept, the incomplete output file was removed");
        }
        const std::uint64_t rows = std::min(groupRows, region.Height - done);
        for (std::uint64_t x = 0; x < region.Width; x += piecePixels) {
            const std::uint64_t pixels = std::min(piecePixels, region.Width - x);
            try {
                kro.ReadRect(region.Left + x, region.Top + done, pixels, rows, 1, buffer.data());
            } catch (const TFileError& error) {
                Fail(output, frontEnd, "Read file error!", error);
            }
            try {
                output->Write(buffer.data(), std::size_t(pixels * rows * pixelBytes));
            } catch (const TFileError& error) {
                Fail(output, frontEnd, "Write to file error!", error);
            }
        }
        done += rows;
        frontEnd.SetStatus("Converting... (" + std::to_string(region.Height - done) + ")");
        frontEnd.ReportProgress(std::int64_t(done), std::int64_t(region.Height));
    }

    try {
        kro.Close();
        output->Commit();
    } catch (const TFileError& error) {
        Fail(output, frontEnd, "Write to file error!", error);
    }
    frontEnd.SetStatus("Conversion completed");
}
