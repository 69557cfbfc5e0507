// "Tile": cuts the accepted KRO image into tiles beside it (or in the
// chosen output folder).
#include "app/form1.hpp"

#include "core/shared_ops.hpp"
#include "tiles/tile_overlap.hpp"
#include "tiles/tile_size.hpp"
#include "tiles/tiler.hpp"

#include <algorithm>

void TForm1::BtnTileClick()
{
    if (!AcceptedKroIsThere()) return;
    if (!OutputFolderReady(Edit1.get_text())) return;
    // A size that cannot be used is refused before anything starts.
    const TTileSizeCheck size = CheckTileSize(edtTX.get_text(), edtTY.get_text());
    if (!size.Ok()) {
        ShowMessage(size.Message);
        return;
    }
    const TTileOverlapCheck overlap = CheckTileOverlap(StrToIntSafe(edtOverlap.get_text()), size);
    if (!overlap.Ok()) {
        ShowMessage(overlap.Message);
        return;
    }
    FTileOverlap = overlap.Overlap;
    // Copies of the packed header's fields: std::min binds references.
    FTileWidth = std::uint16_t(std::min<std::uint32_t>(size.Width, std::uint32_t{FHeader.Width}));
    FTileHeight = std::uint16_t(std::min<std::uint32_t>(size.Height, std::uint32_t{FHeader.Height}));

    const TOperation tiling{"tiling",
                            "The tiles finished so far will be kept, those of the tile row in progress removed."};
    RunBusy(tiling, [this] {
        TTileJob job;
        job.KroPath = Edit1.get_text();
        job.Kind = FKind;
        job.OutputFolder = FOutputFolder;
        job.Width = FHeader.Width;
        job.Height = FHeader.Height;
        job.Bits = FHeader.Bits;
        job.TileWidth = FTileWidth;
        job.TileHeight = FTileHeight;
        job.Overlap = FTileOverlap;
        job.Block = FInBuf.get();
        job.BlockSize = BlockBufferSize;
        job.Format = TileFormatChosen();
        // Photoshop tiles only: RAW tiles keep three samples a pixel.
        job.Alpha = chkKeepAlpha.get_active() && job.Format == TTileFormat::Psd;
        job.Profile = FProfile;
        // Edited tiles are asked about: replaced, kept (the others written)
        // or left with nothing written.
        RunAskingAboutEdited(
            [&](std::optional<TEditedChoice> choice) {
                job.EarlierTiles = !choice                           ? TEarlierTiles::RefuseEdited
                                   : *choice == TEditedChoice::Keep ? TEarlierTiles::KeepEdited
                                                                    : TEarlierTiles::ReplaceAll;
                FRunningTileJob = &job;
                TTileResult result;
                try {
                    result = SplitIntoTiles(job, *this);
                } catch (...) {
                    FRunningTileJob = nullptr;
                    throw;
                }
                FRunningTileJob = nullptr;
                // The grid just made is the one to merge back.
                edtAX.set_text(std::to_string(result.Grid.Across));
                edtAY.set_text(std::to_string(result.Grid.Down));
            },
            true, "tile", "tiles", "Tiling cancelled");
    });
}
