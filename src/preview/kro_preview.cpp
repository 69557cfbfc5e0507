#include "preview/kro_preview.hpp"

#include "codec/png_encoder.hpp"
#include "core/file_io.hpp"
#include "kro/kro_image_source.hpp"
#include "kro/raw_layout.hpp"
#include "preview/overview_sampler.hpp"
#include "preview/tile_grid_lines.hpp"
#include "tiles/tile_grid.hpp"

std::string PreviewName(const std::string& kroPath)
{
    return KroNameStem(kroPath) + "_preview.png";
}

TOverviewSize WriteKroPreview(const TPreviewJob& job, TFrontEnd& frontEnd)
{
    TKroImageSource source(job.KroPath, job.Header);
    // A picture with a blank part would pass for the image; a cut file is
    // refused before anything is written.
    if (const std::string cut = source.ShortFileText(); !cut.empty()) {
        frontEnd.SetStatus("Preview failed");
        throw TOperationError(cut);
    }
    const TOverviewSize size = FitOverviewSize(job.Header.Width, job.Header.Height, job.LongSide);

    // Made first, so that a folder that takes no file is told before the
    // reading starts; until Commit() only a hidden file exists.
    TOutputFile png(job.PngPath);
    frontEnd.SetStatus("Preview of " + std::to_string(size.Width) + " x " + std::to_string(size.Height) +
                       " pixels...");
    TRgbImage overview = SampleOverview(source, size.Width, size.Height, frontEnd);
    source.Close();
    if (job.GridTileWidth > 0 && job.GridTileHeight > 0)
        DrawTileGridLines(overview, MakeTileGrid(job.Header.Width, job.Header.Height, job.GridTileWidth,
                                                 job.GridTileHeight));

    const std::vector<std::uint8_t> bytes =
        EncodePng(overview.Pixels.data(), overview.Width, overview.Height, overview.RowBytes(), 3,
                  TPngCompression::RunLength);
    png.Write(bytes.data(), bytes.size());
    png.Commit();
    frontEnd.SetStatus("Preview completed");
    return size;
}
