// Choosing the KRO file (with "...", Ctrl+O, on the command line or by
// dropping it on the window) and checking its header.
#include "app/form1.hpp"

#include "core/file_io.hpp"
#include "core/shared_ops.hpp"
#include "input_factory/open_image_source.hpp"

#include <memory>

#include <cstring>

void TForm1::SpeedButton1Click()
{
    // While an operation runs the button is disabled; a click that still
    // arrives (from code or Ctrl+O) must not replace the running operation's
    // state.
    if (FBusy) return;
    if (!OpenDialog1.Execute(*this)) return;
    OpenKroFile(OpenDialog1.FileName());
}

void TForm1::OpenKroFile(const std::string& path)
{
    if (FBusy || !FileExists(path)) return;
    Edit1.set_text(path);
    // The choosers open where the user works: the KRO chooser in this file's
    // folder, the tile chooser too until tiles are chosen somewhere else.
    OpenDialog1.InitialDir = FolderOf(path);
    OpenDialog2.InitialDir = FolderOf(path);
    EndBusy();
    // What the status line said was about the last file (its conversion's
    // result, the page it wrote): it does not tell of this one.
    SetStatus("");
    BtnOpenPage.hide();
    FHeaderOk = false;
    RunGuarded([this] { ReadKroHeader(); });
    ShowFileInViewer();
}

void TForm1::AcceptDroppedFiles()
{
    drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                               const Gtk::SelectionData& data, guint, guint time) {
        const auto uris = data.get_uris();
        FormDropFiles(std::vector<std::string>(uris.begin(), uris.end()));
        if (context) context->drag_finish(true, false, time);
    });
}

void TForm1::FormDropFiles(const std::vector<std::string>& uris)
{
    if (uris.empty() || FBusy) return;
    std::string path;
    try {
        path = Glib::filename_from_uri(uris.front());
    } catch (const Glib::Error&) {
        ShowMessage("Only files on this computer can be opened:\n" + uris.front());
        return;
    }
    OpenGivenKroFile(path);
}

void TForm1::OpenGivenKroFile(const std::string& path)
{
    if (FBusy) return;
    if (!FileExists(path)) {
        ShowMessage("File not found:\n" + path);
        return;
    }
    OpenKroFile(path);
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
    FKind = "KRO";
    if (check.Verdict == TKroVerdict::BadHeader && ReadOtherPicture(path, check)) return;
    FHeader = check.Header;

    if (!check.SizesKnown()) {
        ShowMessage(check.Message());
        // The message box has the fixed text; the status line says what
        // was found, and in which file.
        SetStatus(check.StatusText() + ": " + check.Detail(path));
        return;
    }
    lblWidth.set_text(FormatThousands(FHeader.Width));
    lblHeight.set_text(FormatThousands(FHeader.Height));
    lblBits.set_text(std::to_string(FHeader.Bits));
    if (!check.Accepted()) {
        ShowMessage(check.Message());
        return;
    }
    FHeaderOk = true;
    // A file cut short is still accepted, as its rows can be converted; the
    // status line says what it lacks.
    if (const std::string cut = KroMissingRowsText(FHeader, check.FileSize); !cut.empty()) SetStatus(cut);
}

bool TForm1::ReadOtherPicture(const std::string& path, const TKroHeaderCheck& check)
{
    std::unique_ptr<TImageSource> source;
    try {
        source = OpenImageSource(path);
    } catch (const TOperationError& error) {
        // A file of no kind Tessaran reads is refused as a KRO file is;
        // a picture of a known kind that cannot be read says why.
        if (error.what() == check.Message() + " " + check.Detail(path)) return false;
        ShowMessage(error.what());
        SetStatus(error.what());
        return true;
    }
    const TImageShape shape = source->Shape();
    FKind = source->Kind();
    source->Close();
    FHeader = TKroHeader{};
    FHeader.Width = std::uint32_t(shape.Width);
    FHeader.Height = std::uint32_t(shape.Height);
    FHeader.Bits = shape.Bits;
    lblWidth.set_text(FormatThousands(FHeader.Width));
    lblHeight.set_text(FormatThousands(FHeader.Height));
    lblBits.set_text(std::to_string(FHeader.Bits));
    FHeaderOk = true;
    SetStatus(FKind + " file: " + std::to_string(shape.Width) + " x " + std::to_string(shape.Height) + " pixels, " +
              std::to_string(shape.Bits) + " bits");
    return true;
}

bool TForm1::AcceptedKroIsThere()
{
    const std::string path = Edit1.get_text();
    if (FileExists(path) && FHeaderOk) {
        // The file may have been replaced since it was chosen: the header it
        // has now is the one to work with, and the Info panel and the viewer
        // show it. A header now refused has said so in a message box.
        const TKroHeader chosen = FHeader;
        RunGuarded([this] { ReadKroHeader(); });
        if (!FHeaderOk || std::memcmp(&chosen, &FHeader, sizeof chosen) != 0) ShowFileInViewer();
        if (FHeaderOk) return true;
        if (FileExists(path)) return false;
    }
    ShowMessage("File not found or bad file!");
    return false;
}
