#include "preview/kro_preview.hpp"

#include "codec/png_encoder.hpp"
#include "core/file_io.hpp"
#include "input_factory/open_image_source.hpp"
#include "input_factory/over_background_source.hpp"
#include "kro/kro_image_source.hpp"
#include "kro/raw_layout.hpp"
#include "preview/overview_sampler.hpp"
#include "preview/tile_grid_lines.hpp"
#include "tiles/tile_grid.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

TOverviewSize WriteKroPreview(const TPreviewJob& job, TFrontEnd& frontEnd)
{
    // A KRO file as its accepted header says, any other picture as its own
    // source says.
    const bool kro = std::memcmp(job.Header.Magic, "KRO", 3) == 0;
    std::unique_ptr<TImageSource> opened =
        kro ? std::make_unique<TKroImageSource>(job.KroPath, job.Header, job.Alpha) : OpenImageSource(job.KroPath, job.Alpha);
    // A picture without a fourth sample (a RAW file) is opaque: it shows
    // over any background as it is.
    if (job.Alpha && opened->Shape().Channels == RawChannels + 1)
        opened = std::make_unique<TOverBackgroundSource>(std::move(opened), job.Background);
    TImageSource& source = *opened;
    const auto width = std::uint32_t(source.Shape().Width);
    const auto height = std::uint32_t(source.Shape().Height);
    // A picture with a blank part would pass for the image; a cut file is
    // refused before anything is written.
    if (const std::string cut = source.ShortFileText(); !cut.empty()) {
        frontEnd.SetStatus("Preview failed");
        throw TOperationError(cut);
    }
    const TOverviewSize size = FitOverviewSize(width, height, job.LongSide);

    // Made first, so that a folder that takes no file is told before the
    // reading starts; until Commit() only a hidden file exists.
    TOutputFile png(job.PngPath);
    frontEnd.SetStatus("Preview of the " + source.Kind() + " file: " + std::to_string(size.Width) + " x " +
                       std::to_string(size.Height) + " pixels...");
    // Each row is encoded as soon as it is made, so the encoding goes on
    // while the next rows are read.
    std::optional<TTileGridLines> grid;
    if (job.GridTileWidth > 0 && job.GridTileHeight > 0)
        grid.emplace(MakeTileGrid(width, height, job.GridTileWidth, job.GridTileHeight, job.GridOverlap),
                     size.Width, size.Height);
    TPngRowEncoder encoder(size.Width, size.Height, 3, TPngCompression::RunLength);
    std::vector<std::uint8_t> row(std::size_t(size.Width) * 3);
    // A smaller copy of the picture that the file holds, when one is large
    // enough, is read in its place: far fewer bytes for the same picture.
    std::unique_ptr<TImageSource> reduced = source.OpenReduced(size.Width, size.Height);
    SampleOverview(reduced ? *reduced : source, size.Width, size.Height, frontEnd, [&](std::uint32_t y, const std::uint8_t* pixels) {
        std::copy_n(pixels, row.size(), row.data());
        if (grid) grid->DrawInRow(row.data(), y);
        encoder.AddRow(row.data());
    });
    if (reduced) reduced->Close();
    source.Close();
    const std::vector<std::uint8_t> bytes = encoder.Finish();
    png.Write(bytes.data(), bytes.size());
    png.Commit();
    frontEnd.SetStatus("Preview completed");
    return size;
}
