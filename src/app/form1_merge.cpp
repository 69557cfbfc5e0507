#include "app/form1.hpp"

#include "core/file_io.hpp"
#include "core/shared_ops.hpp"
#include "merge/merge_tiles.hpp"


// "Merge": the tiles chosen in OpenDialog2 and the grid under "Num of
// images" make one image, saved as "Save as" says. The KRO state (FHeader,
// FHeaderOk) is neither needed nor touched.
void TForm1::BtnMergeClick()
{
    if (!OpenDialog2.Execute(*this)) return;
    // The next merge starts where these tiles are.
    OpenDialog2.InitialDir = FolderOf(OpenDialog2.FileName());

    TMergeRequest request;
    request.Files = OpenDialog2.Files;
    request.CountX = StrToIntSafe(edtAX.get_text());
    request.CountY = StrToIntSafe(edtAY.get_text());
    request.Output.Format = FormatChosenIn(cbSaveAs).Format;
    request.Seams = cbSeams.get_active_text() == "Cut" ? TSeams::Cut : TSeams::Blend;
    request.Output.Profile = FProfile;
    // The tiles' transparency, where the output holds one.
    request.Output.Alpha = chkKeepAlpha.get_active() && request.Output.Format != TImageFormat::Raw;
    // A wrong count is told before the busy state, and nothing else happens.
    if (const auto message = MergeCountsMessage(request.Files.size(), request.CountX, request.CountY)) {
        ShowMessage(*message);
        SetStatus(MergeCountsDetail(request.Files.size(), request.CountX, request.CountY));
        return;
    }
    if (!OutputFolderReady(request.Files.front())) return;
    request.OutputFolder = FOutputFolder;
    const TOperation merge{"merge",
                           "The incomplete merged file will be removed; the tiles stay."};
    RunBusy(merge, [&] {
        RunAskingAboutEdited(
            [&](std::optional<TEditedChoice> choice) {
                request.Output.ReplaceChanged = choice.has_value();
                const std::string written = MergeTiles(request, *this);
                TellWritten(written);
                OfferPage(written, request.Output);
            },
            false, "file", "files", "Merge cancelled");
    });
}
