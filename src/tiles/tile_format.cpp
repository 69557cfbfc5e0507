#include "tiles/tile_format.hpp"

#include "core/file_io.hpp"
#include "output/output_names.hpp"
#include "psd/psd_raw_export.hpp"

TTileExport TTileExporter::Export(TTileFormat format, const TFinishedTile& tile, TOutputFile& raw,
                                  TFrontEnd& frontEnd, const std::function<void()>& betweenBlocks)
{
    const std::string& rawPath = raw.Path();
    if (format == TTileFormat::Psd) {
        frontEnd.SetStatus("Converting X=" + std::to_string(tile.Column) + " Y=" + std::to_string(tile.Row) +
                           " to PSD (could take long time)");
        const std::string psdPath = PsdTileName(tile.Stem, tile.Shape);
        const std::string& readPath = raw.TemporaryPath().empty() ? rawPath : raw.TemporaryPath();
        try {
            ExportRawToPsd(readPath, rawPath, tile.Shape, psdPath, FPsdWriter, betweenBlocks);
            raw.Discard();
            return {psdPath, ""};
        } catch (const TFileError& error) {
            raw.Commit();
            return {rawPath, error.what()};
        }
    }
    raw.Commit();
    return {rawPath, ""};
}
