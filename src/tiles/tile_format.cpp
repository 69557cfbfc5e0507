#include "tiles/tile_format.hpp"

#include "core/file_io.hpp"
#include "psd/psd_limits.hpp"
#include "psd/psd_raw_export.hpp"

TTileExport TTileExporter::Export(TTileFormat format, const TFinishedTile& tile, TFrontEnd& frontEnd,
                                  const std::function<void()>& betweenBlocks)
{
    const std::string rawPath = tile.Stem + ".raw";
    switch (format) {
    case TTileFormat::Raw: return {rawPath, ""};
    case TTileFormat::Psd: {
        frontEnd.SetStatus("Converting X=" + std::to_string(tile.Column) + " Y=" + std::to_string(tile.Row) +
               " to PSD (could take long time)");
        const std::string psdPath = tile.Stem + PsdExtension(tile.Shape);
        try {
            ExportRawToPsd(rawPath, tile.Shape, psdPath, FPsdWriter, betweenBlocks);
        } catch (const TFileError& error) {
            return {rawPath, error.what()};
        }
        RemoveFile(rawPath);
        return {psdPath, ""};
    }
    }
    return {rawPath, ""};
}
