/*
 * Blends four-sample pixels from an inner source over a fixed background and gives out
 * three-sample RAW pixels. ToRaw and ReadRect both have the inner source fill FScratch with a run
 * of at most RunPixels pixels, which PutOver then blends into the caller's memory. Both calls
 * share FScratch, even the const ToRaw, so one object must not serve two threads at once.
 */
#include "input_factory/over_background_source.hpp"

#include "input_factory/open_image_source.hpp"

#include <algorithm>
#include <stdexcept>

namespace {

// Pixels are put over the background a run at a time, through scratch
// memory of at most this many pixels.
constexpr std::size_t RunPixels = 16384;

} // namespace

// FInner is declared ahead of FShape, so it already owns the source when the shape is read;
// `inner` is null by then.
TOverBackgroundSource::TOverBackgroundSource(std::unique_ptr<TImageSource> inner, const TBackground& background)
    : FInner(std::move(inner)), FBackground(background), FShape(FInner->Shape())
{
    if (FShape.Channels != RawChannels + 1) throw std::invalid_argument("TOverBackgroundSource: no alpha to put over");
    FShape.Channels = RawChannels;
}

void TOverBackgroundSource::PutOver(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb) const
{
    if (FShape.Bits == 8) {
        PutOverBackground(rgba, pixels, FBackground, rgb);
        return;
    }
    // A factor of 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128 becomes
    // 32896.
    const std::uint32_t under[3] = {FBackground.Red * 257u, FBackground.Green * 257u, FBackground.Blue * 257u};
    for (std::size_t p = 0; p < pixels; ++p, rgba += 8, rgb += 6) {
        const std::uint64_t alpha = std::uint64_t(rgba[6] | rgba[7] << 8);
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t colour = std::uint64_t(rgba[2 * c] | rgba[2 * c + 1] << 8);
            // Adding 32767 before the division rounds to nearest: colour 3 at alpha 32768 over
            // black gives (98304 + 32767) / 65535 = 2, where plain division would give 1.
            const auto value = std::uint32_t((colour * alpha + under[c] * (65535 - alpha) + 32767) / 65535);
            rgb[2 * c] = std::uint8_t(value);
            rgb[2 * c + 1] = std::uint8_t(value >> 8);
        }
    }
}

std::size_t TOverBackgroundSource::ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const
{
    const std::size_t inBytes = FInner->Shape().PixelBytes(), outBytes = FShape.PixelBytes();
    const std::size_t storedBytes = FInner->StoredPixelBytes();
    FScratch.resize(std::min(pixels, RunPixels) * inBytes);
    for (std::size_t done = 0; done < pixels;) {
        const std::size_t run = std::min(pixels - done, RunPixels);
        FInner->ToRaw(stored + done * storedBytes, run, FScratch.data());
        PutOver(FScratch.data(), run, raw + done * outBytes);
        done += run;
    }
    return pixels * outBytes;
}

void TOverBackgroundSource::ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                                     std::uint32_t step, std::uint8_t* raw)
{
    CheckRectInside(FShape, left, top, pixels, rows, step);
    const std::size_t inBytes = FInner->Shape().PixelBytes(), outBytes = FShape.PixelBytes();
    // A row at a time, in runs of a row's pixels.
    for (std::uint64_t row = 0; row < rows; ++row)
        for (std::uint64_t done = 0; done < pixels;) {
            const auto run = std::size_t(std::min<std::uint64_t>(pixels - done, RunPixels));
            FScratch.resize(run * inBytes);
            // The position in the picture moves by `step`, the output does not: with left 10 and
            // step 2 the second run starts at column 10 + 16384 x 2 = 32778, yet lands right
            // behind the first in `raw`.
            FInner->ReadRect(left + done * step, top + row * step, run, 1, step, FScratch.data());
            PutOver(FScratch.data(), run, raw + (row * pixels + done) * outBytes);
            done += run;
        }
}

std::unique_ptr<TImageSource> TOverBackgroundSource::OpenAnother() const
{
    return std::make_unique<TOverBackgroundSource>(FInner->OpenAnother(), FBackground);
}

std::unique_ptr<TImageSource> OpenImageSourceOverBackground(const std::string& path, const TBackground& background)
{
    // The `true` keeps the fourth sample; a source that still gives three channels makes the
    // constructor throw std::invalid_argument.
    return std::make_unique<TOverBackgroundSource>(OpenImageSource(path, true), background);
}
