// Where the outputs go and what the conversion saves: the two choices of the
// full layout, and the question asked when the input's folder takes no file.
#include "app/form1.hpp"

#include "core/file_io.hpp"
#include "output/image_output.hpp"

#include <algorithm>

namespace {

// cbOutputFolder's entry that asks for a folder; no path looks like it.
const char* const OtherFolderId = "\n other";

// Trailing slashes go first, so "/data/out/" gives "out". The size test keeps the root "/" whole,
// and a name without a slash comes back as it is.
std::string LastNameOf(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.find_last_of('/');
    return slash == std::string::npos || folder.size() == 1 ? folder : folder.substr(slash + 1);
}

} // namespace

void TForm1::BuildOutputChoices()
{
    // The rows follow the order of ImageFormatChoices(), because FormatChosenIn uses the row
    // number as an index into it.
    for (const TImageFormatChoice& format : ImageFormatChoices()) cbConvertAs.append(format.Name);
    cbConvertAs.set_active(0);
    cbConvertAs.set_tooltip_text("Save as: the format \"Kro --> Raw\" writes the image in");
    cbConvertAs.set_size_request(85, 21);
    KeepChoiceTextShort(cbConvertAs, 8);
    FClient.put(cbConvertAs, 236, 90);

    FolderDialog.SelectFolder = true;
    FolderDialog.AddToRecent = false;
    cbOutputFolder.set_size_request(85, 21);
    // A long folder name is cut short to keep the box within its 85 pixels;
    // the tooltip shows the folder whole.
    KeepChoiceTextShort(cbOutputFolder, 8);
    FClient.put(cbOutputFolder, 236, 137);
    // Filled before the signal is connected, so this first fill does not reach
    // cbOutputFolderChange.
    ShowOutputFolder();
    cbOutputFolder.signal_changed().connect([this] { cbOutputFolderChange(); });

    chkKeepAlpha.set_label("Keep transparency");
    chkKeepAlpha.set_tooltip_text("The picture's fourth sample is its transparency: TIFF, PSD/PSB and PNG or WebP "
                                  "pyramids keep it, JPEG pyramids show it over white, the viewer over a "
                                  "checkerboard; Psd tiles keep it and their merge brings it back; RAW files "
                                  "and tiles keep three samples");
    chkKeepAlpha.set_size_request(-1, 15);
    FClient.put(chkKeepAlpha, 18, 185);
    // The conversion and the merge read this box when they start, but the viewer has to be told of
    // a toggle.
    chkKeepAlpha.signal_toggled().connect([this] { ShowFileInViewer(); });
}

void TForm1::ShowOutputFolder()
{
    // Emptying and refilling the box emits its changed signal. Without this flag the handler would
    // take the passing state for a choice and overwrite FOutputFolder.
    FShowingOutputFolder = true;
    cbOutputFolder.remove_all();
    cbOutputFolder.append("", "Beside input");
    // The id holds the full path and the text only its last name, so the handler gets back a
    // usable folder.
    if (!FOutputFolder.empty()) cbOutputFolder.append(FOutputFolder, LastNameOf(FOutputFolder));
    cbOutputFolder.append(OtherFolderId, "Other folder...");
    cbOutputFolder.set_active_id(FOutputFolder);
    cbOutputFolder.set_tooltip_text(FOutputFolder.empty() ? "Output folder: the files are written beside the input"
                                                          : "Output folder: \"" + FOutputFolder + "\"");
    FShowingOutputFolder = false;
}

void TForm1::cbOutputFolderChange()
{
    if (FShowingOutputFolder) return;
    const std::string id = cbOutputFolder.get_active_id();
    if (id == OtherFolderId)
        ChooseOutputFolder("Choose the output folder");
    else
        FOutputFolder = id;
    // Needed also when the dialog was cancelled: it moves the box from "Other folder..." back to
    // the folder still in force.
    ShowOutputFolder();
}

bool TForm1::ChooseOutputFolder(const std::string& title)
{
    FolderDialog.Title = title;
    // The first time the dialog starts in the folder of the KRO file; after a choice it starts in
    // the folder last chosen.
    if (FolderDialog.InitialDir.empty()) FolderDialog.InitialDir = OpenDialog1.InitialDir;
    if (!FolderDialog.Execute(*this)) return false;
    FOutputFolder = FolderDialog.FileName();
    FolderDialog.InitialDir = FOutputFolder;
    ShowOutputFolder();
    return true;
}

bool TForm1::OutputFolderReady(const std::string& input)
{
    // A chosen folder is accepted here without a test; only the input's own folder is tried.
    if (!FOutputFolder.empty()) return true;
    const std::string folder = FolderOf(input);
    if (FolderTakesNewFiles(folder)) return true;
    const std::string shown = folder.empty() ? "." : folder;
    if (ChooseOutputFolder("No file can be written in \"" + shown + "\": choose a folder for the output"))
        return true;
    SetStatus("Nothing written: no file can be written in \"" + shown + "\"");
    return false;
}

const TImageFormatChoice& TForm1::FormatChosenIn(const Gtk::ComboBoxText& choice) const
{
    // The row number is -1 when nothing is active, which max turns into the first format.
    return ImageFormatChoices().at(std::size_t(std::max(0, choice.get_active_row_number())));
}

void TForm1::TellWritten(const std::string& path)
{
    // Appends to the text already in the status line, so it must run after the operation has set
    // its completion text.
    SetStatus(StatusText() + ": " + path.substr(FolderOf(path).size()));
}
