#pragma once

#include "core/background.hpp"
#include "core/image_source.hpp"

#include <memory>
#include <string>
#include <vector>

// A picture with transparency seen as RGB over a background colour: the
// source of a picture whose fourth sample is kept (OpenImageSource with
// keepAlpha), each pixel put over `background` as it is read, at the
// picture's depth (colour x alpha + background x (1 - alpha), rounded to
// nearest; a 16-bit background sample is the 8-bit one x 257). What shows
// a picture but holds no transparency reads through it: the preview and
// the window's viewer.
class TOverBackgroundSource final : public TImageSource {
public:
    // `inner` gives four samples a pixel.
    TOverBackgroundSource(std::unique_ptr<TImageSource> inner, const TBackground& background);

    const std::string& Path() const override { return FInner->Path(); }
    std::string Kind() const override { return FInner->Kind(); }
    const TImageShape& Shape() const override { return FShape; }
    std::size_t StoredPixelBytes() const override { return FInner->StoredPixelBytes(); }
    std::uint64_t PixelsInFile() const override { return FInner->PixelsInFile(); }
    std::uint64_t RowsInFile() const override { return FInner->RowsInFile(); }
    std::string ShortFileText() const override { return FInner->ShortFileText(); }

    std::size_t ReadNext(std::uint8_t* block, std::size_t size) override { return FInner->ReadNext(block, size); }
    std::size_t ToRaw(const std::uint8_t* stored, std::size_t pixels, std::uint8_t* raw) const override;
    void ReadRect(std::uint64_t left, std::uint64_t top, std::uint64_t pixels, std::uint64_t rows,
                  std::uint32_t step, std::uint8_t* raw) override;
    void WillReadRows(std::uint64_t top, std::uint64_t rows) noexcept override { FInner->WillReadRows(top, rows); }
    std::unique_ptr<TImageSource> OpenAnother() const override;
    void Close() override { FInner->Close(); }

private:
    void PutOver(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb) const;

    std::unique_ptr<TImageSource> FInner;
    TBackground FBackground;
    TImageShape FShape;
    mutable std::vector<std::uint8_t> FScratch;  // the inner source's pixels, four samples each
};

// The picture at `path` as OpenImageSource finds it, put over `background`.
std::unique_ptr<TImageSource> OpenImageSourceOverBackground(const std::string& path, const TBackground& background);
