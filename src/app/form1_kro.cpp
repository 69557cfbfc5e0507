// Choosing the KRO file and checking its header.
#include "app/form1.hpp"

#include "core/file_io.hpp"
#include "core/shared_ops.hpp"

void TForm1::SpeedButton1Click()
{
    // While an operation runs the button is disabled; a click that still
    // arrives (from code) must not replace the running operation's state.
    if (FBusy) return;
    if (!OpenDialog1.Execute(*this)) return;
    const std::string path = OpenDialog1.FileName();
    if (!FileExists(path)) return;
    Edit1.set_text(path);
    EndBusy();
    FHeaderOk = false;
    RunGuarded([this] { ReadKroHeader(); });
}

void TForm1::ReadKroHeader()
{
    FHeaderOk = false;
    const std::string path = Edit1.get_text();
    if (!FileExists(path)) return;

    lblSize.set_text(FormatThousands(GetFileSizeOf(path)));
    FInFile = path;
    const TKroHeaderCheck check = CheckKroHeader(path);
    if (check.Verdict == TKroVerdict::NoFile) return;  // gone since the test above
    FHeader = check.Header;

    if (!check.SizesKnown()) {
        ShowMessage(check.Message());
        SetStatus(check.StatusText());
        return;
    }
    lblWidth.set_text(FormatThousands(FHeader.Width));
    lblHeight.set_text(FormatThousands(FHeader.Height));
    lblBits.set_text(std::to_string(FHeader.Bits));
    FBytesPerPixel = check.BytesPerPixel();
    if (!check.Accepted()) {
        ShowMessage(check.Message());
        return;
    }
    FHeaderOk = true;
}

bool TForm1::AcceptedKroIsThere()
{
    if (FileExists(Edit1.get_text()) && FHeaderOk) return true;
    ShowMessage("File not found or bad file!");
    return false;
}
